// The chart seam served by the candlestick library. Only this file knows
// the library's names; it translates and draws, and decides nothing.

import { dispose, init, utils, type Chart, type DataLoaderGetBarsParams, type DeepPartial, type FormatDateParams, type KLineData, type Styles } from "klinecharts";
import type { KlinePeriod } from "../klineLoader";
import { CANDLE_PANE_ID, X_AXIS_PANE_ID, type CandleChart, type CandleChartFactory, type ChartBar, type ChartPalette } from "./candleChart";
import { withOpacity } from "./chartTheme";
import { volumeText } from "./indicators";
import { stampInputMonotonically } from "./inputStamps";
import { minuteAxisLabels, minuteTimeText } from "./minuteAxis";

const PERIODS: Record<KlinePeriod, { type: "minute" | "day" | "week" | "month"; span: number }> = {
  minute: { type: "minute", span: 1 },
  day: { type: "day", span: 1 },
  week: { type: "week", span: 1 },
  month: { type: "month", span: 1 },
};

const GRID_LINE = "rgba(255, 255, 255, 0.04)";
const CROSSHAIR_LINE = "rgba(255, 255, 255, 0.2)";
const MONO = '"JetBrains Mono", "Fira Code", monospace';
const TICK_TEXT = { size: 10, weight: 500, family: MONO };
/** What the crosshair names past the close, where the session has no minute. */
const NO_TIME = "--";

function themeStyles(p: ChartPalette): DeepPartial<Styles> {
  const crosshairText = { show: true, color: p.textPrimary, size: 10, family: MONO, weight: 500, borderRadius: 4, backgroundColor: p.bgSecondary, borderColor: p.bgSecondary };
  const crosshairLine = { show: true, style: "dashed" as const, dashedValue: [4, 4], size: 1, color: CROSSHAIR_LINE };
  const tick = { show: true, color: p.textSecondary, ...TICK_TEXT };
  const highLow = { show: true, color: p.textSecondary, textSize: 10, textFamily: MONO };
  return {
    grid: {
      show: true,
      horizontal: { show: true, style: "solid", size: 1, color: GRID_LINE },
      vertical: { show: false },
    },
    candle: {
      type: "candle_solid",
      bar: {
        compareRule: "previous_close",
        upColor: p.up,
        downColor: p.down,
        noChangeColor: p.textSecondary,
        upBorderColor: p.up,
        downBorderColor: p.down,
        noChangeBorderColor: p.textSecondary,
        upWickColor: p.up,
        downWickColor: p.down,
        noChangeWickColor: p.textSecondary,
      },
      // The last point stands still: the library's ripple would draw the pane again at every frame.
      area: { lineColor: p.brand, lineSize: 1.5, value: "close", point: { animation: false } },
      priceMark: {
        high: highLow,
        low: highLow,
        // The library colours the last-price mark and the tooltip's change value with these.
        last: { compareRule: "previous_close", upColor: p.up, downColor: p.down, noChangeColor: p.textSecondary },
      },
      tooltip: {
        showRule: "follow_cross",
        showType: "rect",
        // The candle pane's indicator legend starts here: room on its left for the main-indicator wheel.
        offsetLeft: 64,
        title: { show: true, template: "{time}", color: p.textPrimary, size: 11, family: MONO },
        legend: {
          color: p.textPrimary,
          size: 11,
          family: MONO,
          defaultValue: "--",
          // The rect tooltip draws no title of its own: the time is its first line.
          template: [
            { title: "", value: "{time}" },
            { title: "开 ", value: "{open}" },
            { title: "收 ", value: "{close}" },
            { title: "高 ", value: "{high}" },
            { title: "低 ", value: "{low}" },
            { title: "幅 ", value: "{change}" },
          ],
        },
        rect: { position: "pointer", borderRadius: 6, paddingLeft: 8, paddingRight: 8, paddingTop: 6, paddingBottom: 6, color: p.bgSecondary, borderColor: p.bgSecondary },
      },
    },
    indicator: {
      ohlc: { compareRule: "previous_close", upColor: p.up, downColor: p.down, noChangeColor: p.textSecondary },
      circles: [{ upColor: p.up, downColor: p.down, noChangeColor: p.textSecondary }],
      lines: [p.brand, p.up, p.down, p.textSecondary].map((color) => ({ style: "solid" as const, size: 1, color, smooth: false, dashedValue: [] })),
      bars: [{ upColor: p.up, downColor: p.down, noChangeColor: p.textSecondary }],
    },
    xAxis: { axisLine: { show: false }, tickLine: { show: false }, tickText: tick },
    yAxis: { axisLine: { show: false }, tickLine: { show: false }, tickText: tick },
    crosshair: {
      show: true,
      horizontal: { show: true, line: crosshairLine, text: crosshairText },
      vertical: { show: true, line: crosshairLine, text: crosshairText },
    },
  };
}

function toKLine(bar: ChartBar): KLineData {
  return { ...bar };
}

export const createKlineChart: CandleChartFactory = (element, palette) => {
  // Read by the formatter, which the library calls only once the chart exists.
  let built: Chart | null = null;
  const isMinute = () => built?.getPeriod()?.type === "minute";
  // Every time the library writes (axis, crosshair, tooltip); on the minute
  // chart a slot's own session minute, not the library's extrapolation.
  const formatDate = ({ dateTimeFormat, timestamp, template }: FormatDateParams): string => {
    const write = (ts: number, pattern: string) => utils.formatDate(dateTimeFormat, ts, pattern);
    if (!built || !isMinute()) return write(timestamp, template);
    return minuteTimeText(timestamp, built.getDataList(), template, write) ?? NO_TIME;
  };
  const made = init(element, {
    locale: "zh-CN",
    timezone: "Asia/Shanghai",
    styles: themeStyles(palette),
    zoomAnchor: "cursor",
    // Volumes on the value axis and its crosshair label in the legend's units, not K, M and B.
    formatter: { formatBigNumber: (value) => volumeText(Number(value)), formatDate },
    layout: { barSpaceLimit: { min: 1, max: 36 }, pane: { minHeight: 28, dragEnabled: false } },
  });
  if (!made) throw new Error("chart library refused the element");
  const chart: Chart = made;
  const stopStamping = stampInputMonotonically(element.ownerDocument);
  built = chart;
  // The minute chart's time labels: each a session minute over its own slot,
  // painted whole (the library centres a label on its slot).
  const labelWidth = utils.calcTextWidth("00:00", TICK_TEXT.size, TICK_TEXT.weight, TICK_TEXT.family);
  chart.overrideXAxis({
    createTicks: ({ bounding, defaultTicks }) => {
      if (!isMinute()) return defaultTicks;
      if (chart.getDataList().length === 0) return [];
      const slotX = (slot: number) => {
        const at = chart.convertToPixel({ dataIndex: slot }, { paneId: CANDLE_PANE_ID });
        return (Array.isArray(at) ? at[0] : at)?.x ?? Number.NaN;
      };
      return minuteAxisLabels({ width: bounding.width, barSpace: chart.getBarSpace().bar, labelWidth, slotX }).map((label) => ({
        coord: label.x,
        value: label.slot,
        text: label.text,
      }));
    },
  });
  let subscriber: ((bar: KLineData) => void) | null = null;

  // Whether a pointer is over a pane's drawing area, where the library keeps its crosshair.
  const overPlot = (event: MouseEvent): boolean => {
    const root = chart.getDom();
    if (!root) return false;
    const box = root.getBoundingClientRect();
    const x = event.clientX - box.left;
    const y = event.clientY - box.top;
    const panes = chart.getPaneOptions();
    return (Array.isArray(panes) ? panes : [panes]).some((pane) => {
      const plot = pane && pane.id !== X_AXIS_PANE_ID ? chart.getSize(pane.id, "main") : null;
      return plot !== null && x >= plot.left && x < plot.left + plot.width && y >= plot.top && y < plot.top + plot.height;
    });
  };

  const adapter: CandleChart = {
    getBarSpace: () => chart.getBarSpace().bar,
    setBarSpace: (px) => chart.setBarSpace(px),
    setRightSpace: (px) => chart.setOffsetRightDistance(px),
    setInteractive(enabled) {
      chart.setZoomEnabled(enabled);
      chart.setScrollEnabled(enabled);
    },
    setTicker: (ticker) => chart.setSymbol({ ticker, pricePrecision: 2, volumePrecision: 0 }),
    setDataLoader(loader) {
      chart.setDataLoader({
        getBars({ type, period, callback }: DataLoaderGetBarsParams) {
          const kind = type === "init" ? "init" : "more";
          const ours = (Object.keys(PERIODS) as KlinePeriod[]).find((key) => PERIODS[key].type === period.type) ?? "day";
          loader.getBars({ kind, period: ours, deliver: (bars) => callback(bars.map(toKLine), false) });
        },
        subscribeBar({ callback }) {
          subscriber = callback;
          loader.subscribeBar((bar) => subscriber?.(toKLine(bar)));
        },
        unsubscribeBar() {
          subscriber = null;
          loader.unsubscribeBar();
        },
      });
    },
    setCandleType(type, area) {
      chart.setStyles({
        candle: {
          type,
          ...(area
            ? {
                area: {
                  lineColor: area.lineColor,
                  backgroundColor: area.gradient,
                  // The last point's dot and its halo, in the line's colour rather than the
                  // library's blue, and still: an animated ripple redraws the pane every frame.
                  point: { color: area.lineColor, rippleColor: withOpacity(area.lineColor, 0.3), animation: false },
                },
              }
            : {}),
        },
      });
    },
    // A fresh period object: the library skips a period it already holds, and the seam promises a reload.
    setPeriod: (period) => chart.setPeriod({ ...PERIODS[period] }),
    createIndicator(setup) {
      chart.createIndicator(
        {
          name: setup.name,
          paneId: setup.paneId,
          calcParams: setup.params,
          ...(setup.precision === undefined ? {} : { precision: setup.precision }),
          // The library's tooltip styles are chart-wide; an empty data source hides this one's only.
          ...(setup.tooltip ? {} : { createTooltipDataSource: () => ({ name: "", calcParamsText: "", features: [], legends: [] }) }),
        },
        setup.stacked,
      );
    },
    removeIndicator: (paneId, name) => void chart.removeIndicator({ paneId, name }),
    setValueAxis: (paneId, gap) =>
      chart.overrideYAxis({
        paneId,
        gap,
        // Without bars the library would draw ticks of a made-up range.
        createTicks: ({ defaultTicks }) => (chart.getDataList().length === 0 ? [] : defaultTicks),
      }),
    setPaneHeight(paneId, height, minHeight) {
      chart.setPaneOptions({ id: paneId, minHeight, dragEnabled: false, ...(height === null ? {} : { height }) });
    },
    getPaneHeight: (paneId) => chart.getSize(paneId)?.height ?? null,
    getPlotWidth: () => chart.getSize(CANDLE_PANE_ID, "main")?.width ?? 0,
    readIndicator(paneId, name) {
      const found = chart.getIndicators({ paneId, name })[0];
      if (!found) return null;
      return { params: (found.calcParams as unknown[]).map(Number), rows: found.result as Array<Record<string, number>> };
    },
    dataCount: () => chart.getDataList().length,
    toPixels(points, paneId) {
      const converted = chart.convertToPixel(points, { paneId: paneId || CANDLE_PANE_ID, absolute: true });
      return Array.isArray(converted) ? converted : [converted];
    },
    onViewChange(listener) {
      const actions = ["onZoom", "onScroll", "onVisibleRangeChange"] as const;
      const callback = () => listener();
      for (const action of actions) chart.subscribeAction(action, callback);
      return () => {
        for (const action of actions) chart.unsubscribeAction(action, callback);
      };
    },
    onCrosshair(listener) {
      // The action carries the pointer's place, not the bar: the bar is read from its x.
      const callback = (data?: unknown) => {
        const x = (data as { x?: number } | undefined)?.x;
        const point = typeof x === "number" && Number.isFinite(x) ? chart.convertFromPixel([{ x }], { paneId: CANDLE_PANE_ID }) : [];
        const index = (Array.isArray(point) ? point[0] : point)?.dataIndex;
        listener(typeof index === "number" && Number.isFinite(index) ? index : null);
      };
      // Leaving the chart, or moving onto an axis or a separator, clears the crosshair
      // without an action: then there is no bar under it.
      const leave = () => listener(null);
      const move = (event: MouseEvent) => {
        if (!overPlot(event)) listener(null);
      };
      chart.subscribeAction("onCrosshairChange", callback);
      element.addEventListener("mouseleave", leave);
      element.addEventListener("mousemove", move);
      return () => {
        chart.unsubscribeAction("onCrosshairChange", callback);
        element.removeEventListener("mouseleave", leave);
        element.removeEventListener("mousemove", move);
      };
    },
    resize: () => chart.resize(),
    resetData: () => chart.resetData(),
    dispose() {
      subscriber = null;
      stopStamping();
      dispose(chart);
    },
  };
  return adapter;
};
