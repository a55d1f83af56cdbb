// The full-window view of one security: header, period tabs, the candle
// chart with a main and a sub indicator, a live last bar during the session,
// the similar-history review and the quote metrics.

import "./detail.css";
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { flushSync } from "react-dom";
import { BackIcon } from "../../shell/icons";
import { errorText } from "../errorText";
import { EtfFundamentalsSection } from "../etf/EtfFundamentalsSection";
import { keepShownKline, keptKlineLive, loadKline, type KlineBar, type KlinePeriod } from "../klineLoader";
import { isRegularSession, nextSessionOpen, tradingDayAt } from "../session";
import { DRAG_REGION_ATTRIBUTE } from "../shellServices";
import { buildOverlayPath } from "../similar/overlayPath";
import { SimilarHistoryPanel } from "../similar/SimilarHistoryPanel";
import { useSimilarReview } from "../similar/useSimilarReview";
import { trackEvent } from "../usage";
import { hasReceivedQuote, withRowFields, type WatchlistStock } from "../watchlist";
import { CANDLE_PANE_ID, SUB_PANE_ID, X_AXIS_PANE_ID, type CandleChart, type CandleChartFactory, type ChartBar, type ChartPalette } from "./candleChart";
import { buildChartTheme, withOpacity } from "./chartTheme";
import { nextCompact } from "./compactMode";
import { IndicatorWheel } from "./IndicatorWheel";
import { LOAD_FAILED, loadFailureLines } from "./loadFailure";
import { INDICATOR_PARAMS, MAIN_INDICATORS, SUB_DECIMALS, SUB_INDICATORS, buildMainLegend, buildSubLegend, type MainIndicator, type SubIndicator } from "./indicators";
import { createKlineChart } from "./klineChartAdapter";
import { quoteSlot, shanghaiDay } from "./barSlots";
import { liveStep, minuteFit, type LiveStep } from "./liveBar";
import { isDayTotals, quoteTotals, withDayTotals, type DayTotals } from "./liveVolume";
import { wallClockSteps } from "../wallClockSteps";
import { subPaneLayout } from "./paneLayout";
import { formatPrice, formatSignedPercent } from "./metricsFormat";
import { QuoteMetricsPanel } from "./QuoteMetricsPanel";

export interface KlinePeriodOption {
  value: KlinePeriod;
  short: string;
  long: string;
}

export const KLINE_PERIODS: readonly KlinePeriodOption[] = Object.freeze([
  { value: "minute", short: "分", long: "分时" },
  { value: "day", short: "日", long: "日K" },
  { value: "week", short: "周", long: "周K" },
  { value: "month", short: "月", long: "月K" },
]);

export const PANE_AXIS_GAP = { top: 28, bottom: 4 };
/**
 * The candle pane's gaps hold the high and low price marks as well: the library
 * writes them up to 12 px beyond the bar, which would put the high mark on the
 * wheel row and the low mark on the sub pane's row.
 */
export const CANDLE_AXIS_GAP = { top: PANE_AXIS_GAP.top + 10, bottom: PANE_AXIS_GAP.bottom + 10 };
export const LEAST_PANE_HEIGHT = 28;
export const STAGE_FADE_MS = 120;
/** Performance mark at the frame that paints a view's first candles; read by the benchmark only. */
export const DETAIL_FIRST_CANDLES_MARK = "tavelund:detail-first-candles";

/** Lets tests and benchmarks put their own chart behind the view. */
export const CandleChartFactoryContext = createContext<CandleChartFactory>(createKlineChart);

export interface StockDetailProps {
  stock: WatchlistStock;
  /** An A-share market for the chart in place of the row's own; checked by the loader. */
  marketOverride?: string | null;
  onClose: () => void;
  onAskAi: (text: string) => void;
  /** Set by the app root for an index of the index strip: its review lists no announcements. */
  isIndex?: boolean;
}

type ChartState = "loading" | "ready" | "error";

function toChartBar(bar: KlineBar): ChartBar {
  return { timestamp: bar.ts, open: bar.open, high: bar.high, low: bar.low, close: bar.close, volume: bar.volume, turnover: bar.amount };
}

function prefersReducedMotion(): boolean {
  try {
    return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
}

/** Whether the row's figures are of the trading day under way: a quote taken before its open is the day before's. */
function figuresOfToday(row: WatchlistStock, now: number): boolean {
  if (!hasReceivedQuote(row)) return false;
  const taken = Date.parse(row.quoteCachedAt ?? "");
  // A stamp that says nothing of its day is taken as it is.
  return Number.isNaN(taken) || tradingDayAt(taken) >= tradingDayAt(now);
}

/** Longest wait a timer takes; a longer one fires at once. */
const LONGEST_TIMER_MS = 2_147_483_647;

function directionClass(changePercent: number): string {
  if (changePercent > 0) return "is-up";
  if (changePercent < 0) return "is-down";
  return "is-flat";
}

export function StockDetail({ stock, marketOverride: override, onClose, onAskAi, isIndex = false }: StockDetailProps) {
  const createChart = useContext(CandleChartFactoryContext);
  const marketOverride = override ?? undefined;
  const market = marketOverride ?? stock.market;
  const periods = useMemo(() => (stock.market === "us" ? KLINE_PERIODS.filter((p) => p.value !== "minute") : KLINE_PERIODS), [stock.market]);

  const [period, setPeriod] = useState<KlinePeriod>("day");
  const [mainIndicator, setMainIndicator] = useState<MainIndicator>("MA");
  const [subIndicator, setSubIndicator] = useState<SubIndicator>("VOL");
  const [chartState, setChartState] = useState<ChartState>("loading");
  const [chartError, setChartError] = useState<string | null>(null);
  const [skeleton, setSkeleton] = useState<"shown" | "fading" | "gone">("shown");
  const [compact, setCompact] = useState(false);
  const [fading, setFading] = useState(false);
  const [crossIndex, setCrossIndex] = useState<number | null>(null);
  const [legendTick, setLegendTick] = useState(0);
  const [overlayPath, setOverlayPath] = useState("");

  const viewRef = useRef<HTMLDivElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const chartElement = useRef<HTMLDivElement>(null);
  const chart = useRef<CandleChart | null>(null);
  const palette = useRef<ChartPalette | null>(null);
  const bars = useRef<KlineBar[] | null>(null);
  const loadNumber = useRef(0);
  const retryFlag = useRef(false);
  // The next load follows a step of the wall clock or a new trading day: past the loader's spacing.
  const expediteFlag = useRef(false);
  // The series the bars are of, as loaded: handed back to the loader with their live part when they go.
  const shownSeries = useRef<{ row: WatchlistStock; period: KlinePeriod; market: string | undefined } | null>(null);
  const rememberedBarSpace = useRef(0);
  const pushBar = useRef<((bar: ChartBar) => void) | null>(null);
  // The minute chart's reload for slots it lacks: whether one is under way, the
  // minute it was asked in, and the first Shanghai day the chart may show.
  const reloading = useRef(false);
  const reloadAskedFor = useRef<number | null>(null);
  const minuteFloor = useRef<number | null>(null);
  // The day's totals the live bars have taken in since the series loaded.
  const dayTotals = useRef<DayTotals | null>(null);
  const everLoaded = useRef(false);
  const shownMain = useRef<MainIndicator | null>(null);
  const shownSub = useRef<SubIndicator | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const frames = useRef(new Set<number>());
  const overlayFrame = useRef<number | null>(null);
  const compactRef = useRef(false);
  const lastSizes = useRef("");

  const latest = useRef({ stock, period, marketOverride, market, compact });
  latest.current = { stock, period, marketOverride, market, compact };

  const later = useCallback((ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      run();
    }, ms);
    timers.current.add(timer);
  }, []);

  const nextFrame = useCallback((run: () => void) => {
    const frame = requestAnimationFrame(() => {
      frames.current.delete(frame);
      run();
    });
    frames.current.add(frame);
  }, []);

  // The bars shown, live part and all, back to the loader's copy as they go: a
  // reopen within its freshness shows what was shown, and goes on from there.
  const keepShown = useCallback(() => {
    const series = shownSeries.current;
    shownSeries.current = null;
    if (!series || !bars.current || reloading.current) return;
    keepShownKline(series.row, series.period, bars.current, dayTotals.current, { market: series.market });
  }, []);

  // The library lays the bars out in the plot beside the price axis, so the
  // minute fit takes the plot's width, as last laid out. The library lays the
  // plot out again after a change (a new size; a price axis that widens for the
  // fitted bars) and tells of the visible range as it does: once that layout
  // has ended, a plot whose width is not the last fit's is fitted again.
  const fittedPlotWidth = useRef<number | null>(null);
  const refitPending = useRef(false);
  const fitMinute = useCallback(() => {
    const c = chart.current;
    if (!c || latest.current.period !== "minute") return;
    const width = c.getPlotWidth();
    fittedPlotWidth.current = width;
    const { barSpace, rightSpace } = minuteFit(width, bars.current?.length ?? 0);
    c.setBarSpace(barSpace);
    c.setRightSpace(rightSpace);
  }, []);

  const refitToPlot = useCallback(() => {
    if (refitPending.current || latest.current.period !== "minute" || !bars.current) return;
    refitPending.current = true;
    // The library tells of the range from inside its layout, before it sizes
    // the plot, and would drop what a fit asked of it there.
    queueMicrotask(() => {
      refitPending.current = false;
      const c = chart.current;
      if (c && bars.current && c.getPlotWidth() !== fittedPlotWidth.current) fitMinute();
    });
  }, [fitMinute]);

  const review = useSimilarReview({ code: stock.code, period, bars: () => bars.current, historyOnly: isIndex });
  const reviewRef = useRef(review);
  reviewRef.current = review;

  const drawOverlay = useCallback(() => {
    if (overlayFrame.current !== null) return;
    overlayFrame.current = requestAnimationFrame(() => {
      overlayFrame.current = null;
      const c = chart.current;
      const match = reviewRef.current.match;
      const path = c && match ? buildOverlayPath(c.toPixels(match.overlayPoints, CANDLE_PANE_ID)) : "";
      setOverlayPath((before) => (before === path ? before : path));
    });
  }, []);

  // The chart at the stage's size in one step: the pane heights for the new size
  // first, then the element's size and the library's resize. The library never
  // sees a size of its own (its element has a fixed size), so it never lays a
  // new size out with the old heights: a pane squeezed to nothing stops its
  // layout for good.
  const layoutChart = useCallback(() => {
    const c = chart.current;
    const stage = stageRef.current;
    const element = chartElement.current;
    if (!c || !stage || !element) return;
    const width = stage.clientWidth;
    const height = stage.clientHeight;
    c.setPaneHeight(CANDLE_PANE_ID, null, LEAST_PANE_HEIGHT);
    if (shownSub.current) {
      const layout = subPaneLayout(height, c.getPaneHeight(X_AXIS_PANE_ID));
      c.setPaneHeight(SUB_PANE_ID, layout.sub, LEAST_PANE_HEIGHT);
      c.setPaneHeight(CANDLE_PANE_ID, layout.candle, LEAST_PANE_HEIGHT);
      // The sub row sits on the sub pane's top edge, below the separator.
      stage.style.setProperty("--stock-detail-sub-top", `${layout.candle + 1}px`);
    }
    element.style.width = `${width}px`;
    element.style.height = `${height}px`;
    c.resize();
    fitMinute();
    drawOverlay();
  }, [drawOverlay, fitMinute]);

  // Chart life: one chart per asset (and market override).
  useLayoutEffect(() => {
    const element = chartElement.current;
    if (!element) return;
    let made: CandleChart;
    try {
      palette.current = buildChartTheme(element);
      made = createChart(element, palette.current);
    } catch {
      setChartState("error");
      setChartError("图表初始化失败");
      return;
    }
    chart.current = made;
    reloading.current = false;
    reloadAskedFor.current = null;
    minuteFloor.current = null;
    rememberedBarSpace.current = made.getBarSpace();
    made.setInteractive(true);
    made.setTicker(`${latest.current.market}.${latest.current.stock.symbol}`);
    made.setValueAxis(CANDLE_PANE_ID, CANDLE_AXIS_GAP);
    made.setPaneHeight(CANDLE_PANE_ID, null, LEAST_PANE_HEIGHT);
    made.setDataLoader({
      getBars(request) {
        if (request.kind === "more") {
          request.deliver([]);
          return;
        }
        const number = ++loadNumber.current;
        const force = retryFlag.current;
        const expedite = expediteFlag.current;
        retryFlag.current = false;
        expediteFlag.current = false;
        setChartState("loading");
        const { stock: row, marketOverride: override } = latest.current;
        const floor = request.period === "minute" ? minuteFloor.current : null;
        const settle = () => {
          if (number === loadNumber.current) reloading.current = false;
        };
        loadKline(row, request.period, expedite ? { force, expedite, market: override } : { force, market: override }).then(
          (all) => {
            settle();
            if (number !== loadNumber.current) return;
            // After a change of trading day the minute chart holds the new day's session only.
            const loaded = floor === null ? all : all.filter((bar) => shanghaiDay(bar.ts) >= floor);
            bars.current = loaded;
            shownSeries.current = { row, period: request.period, market: override };
            // A series shown before and kept with its live part goes on from the totals it had taken in.
            const kept = keptKlineLive(row, request.period, { market: override });
            dayTotals.current = isDayTotals(kept) ? kept : null;
            request.deliver(loaded.map(toChartBar));
            setChartState("ready");
            setChartError(null);
            setFading(false);
            trackEvent("kline_view", { code: row.code, market: latest.current.market, period: request.period });
            nextFrame(() => {
              fitMinute();
              setLegendTick((n) => n + 1);
            });
            if (!everLoaded.current) {
              everLoaded.current = true;
              nextFrame(() => performance.mark(DETAIL_FIRST_CANDLES_MARK));
              if (prefersReducedMotion()) setSkeleton("gone");
              else {
                setSkeleton("fading");
                later(STAGE_FADE_MS, () => setSkeleton("gone"));
              }
            }
          },
          (failure: unknown) => {
            settle();
            if (number !== loadNumber.current) return;
            request.deliver([]);
            setChartState("error");
            setFading(false);
            setChartError(errorText(failure, LOAD_FAILED));
          },
        );
      },
      subscribeBar(push) {
        pushBar.current = push;
      },
      unsubscribeBar() {
        pushBar.current = null;
      },
    });
    const stopView = made.onViewChange(drawOverlay);
    const stopPlot = made.onViewChange(refitToPlot);
    const stopCross = made.onCrosshair(setCrossIndex);
    shownMain.current = null;
    shownSub.current = null;
    const ownTimers = timers.current;
    const ownFrames = frames.current;
    lastSizes.current = "";
    return () => {
      loadNumber.current += 1;
      pushBar.current = null;
      stopView();
      stopPlot();
      stopCross();
      ownTimers.forEach(clearTimeout);
      ownTimers.clear();
      ownFrames.forEach(cancelAnimationFrame);
      ownFrames.clear();
      if (overlayFrame.current !== null) cancelAnimationFrame(overlayFrame.current);
      overlayFrame.current = null;
      made.dispose();
      chart.current = null;
      keepShown();
      bars.current = null;
    };
    // The chart is made again only for another asset or market.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stock.assetId, marketOverride, createChart]);

  // The period sets the series type and reloads the bars.
  useLayoutEffect(() => {
    const c = chart.current;
    if (!c) return;
    keepShown();
    bars.current = null;
    if (period === "minute") c.setInteractive(false);
    else {
      c.setCandleType("candle_solid");
      c.setInteractive(true);
      c.setBarSpace(rememberedBarSpace.current);
      c.setRightSpace(0);
    }
    c.setPeriod(period);
    // The asset's own chart is made in the effect above, in the same commit.
  }, [period, stock.assetId, marketOverride, keepShown]);

  // The sign of the change colours the minute area. It restyles only: the loaded
  // bars stay, since the live last bar moves them.
  const rising = stock.changePercent >= 0;
  useLayoutEffect(() => {
    const c = chart.current;
    if (!c || !palette.current || period !== "minute") return;
    const colour = rising ? palette.current.up : palette.current.down;
    c.setCandleType("area", {
      lineColor: colour,
      gradient: [
        { offset: 0, color: withOpacity(colour, 0.16) },
        { offset: 1, color: withOpacity(colour, 0) },
      ],
    });
  }, [period, rising, stock.assetId, marketOverride]);

  // Indicators: the main one off for minute, while a match is shown and in compact mode.
  const hasMatch = review.match !== null;
  useLayoutEffect(() => {
    const c = chart.current;
    if (!c) return;
    const main = period !== "minute" && !hasMatch && !compact ? mainIndicator : null;
    if (shownMain.current !== main) {
      if (shownMain.current) c.removeIndicator(CANDLE_PANE_ID, shownMain.current);
      if (main) {
        // Its legend is the page's own row beside the wheel, which never wraps onto the candles.
        c.createIndicator({ name: main, paneId: CANDLE_PANE_ID, params: [...INDICATOR_PARAMS[main]], stacked: true, tooltip: false });
        nextFrame(() => setLegendTick((n) => n + 1));
      }
      shownMain.current = main;
    }
    const sub = compact ? null : subIndicator;
    if (shownSub.current !== sub) {
      if (shownSub.current) c.removeIndicator(SUB_PANE_ID, shownSub.current);
      if (sub) {
        c.createIndicator({ name: sub, paneId: SUB_PANE_ID, params: [...INDICATOR_PARAMS[sub]], stacked: false, tooltip: false, precision: SUB_DECIMALS[sub] });
        c.setValueAxis(SUB_PANE_ID, PANE_AXIS_GAP);
        // The library computes the new indicator's values after this task: the legend reads them next frame.
        nextFrame(() => setLegendTick((n) => n + 1));
      }
      shownSub.current = sub;
    }
    // Entering or leaving compact mode, and a new sub pane, take the chart's size in the same commit.
    layoutChart();
  }, [period, mainIndicator, subIndicator, compact, hasMatch, stock.assetId, marketOverride, layoutChart, nextFrame]);

  // The minute chart loaded again for the slots it lacks, showing no day before `fromDay`.
  const reloadMinutesFrom = useCallback((fromDay: number, now: number) => {
    // Once for each minute under way: a provider that lags is asked again the next minute, not every quote.
    const slot = quoteSlot(now, "minute");
    if (reloading.current || slot === reloadAskedFor.current) return;
    reloadAskedFor.current = slot;
    const last = bars.current?.[bars.current.length - 1];
    if (!last || shanghaiDay(last.ts) < fromDay) expediteFlag.current = true;
    minuteFloor.current = fromDay;
    reloading.current = true;
    retryFlag.current = true;
    chart.current?.resetData();
  }, []);

  // A step of the wall clock (a wake from sleep, a time sync) is met at once:
  // the header and cells render again for the new time (figures of a day
  // before read "--" until the day's arrive), the open's timer is set for the
  // new time, and the series is asked again. A minute chart that crossed into
  // a new trading day shows that day only; a floor the clock went back below
  // would hide every bar.
  const [clockSteps, setClockSteps] = useState(0);
  useEffect(
    () =>
      wallClockSteps.watch(() => {
        const now = Date.now();
        const today = tradingDayAt(now);
        const loaded = bars.current;
        if (minuteFloor.current !== null && minuteFloor.current > today) minuteFloor.current = null;
        if (latest.current.period === "minute" && loaded && loaded.length > 0 && shanghaiDay(loaded[loaded.length - 1].ts) < today) {
          minuteFloor.current = today;
        }
        setClockSteps((n) => n + 1);
        const c = chart.current;
        if (!c) return;
        reloadAskedFor.current = null;
        reloading.current = true;
        retryFlag.current = true;
        expediteFlag.current = true;
        c.resetData();
      }),
    [],
  );

  // At each open the day before stops being today: the header and cells
  // render again (its figures read "--" until the day's arrive), and a minute
  // chart of the day before makes way for the new day's session. One timer,
  // for the next open, set again after a step of the wall clock.
  const [, setOpens] = useState(0);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      const wait = Math.min(LONGEST_TIMER_MS, Math.max(1000, nextSessionOpen(Date.now()) - Date.now()));
      timer = setTimeout(() => {
        const now = Date.now();
        const loaded = bars.current;
        const today = tradingDayAt(now);
        if (latest.current.period === "minute" && loaded && loaded.length > 0 && shanghaiDay(loaded[loaded.length - 1].ts) < today) {
          reloadMinutesFrom(today, now);
        }
        setOpens((n) => n + 1);
        arm();
      }, wait);
    };
    arm();
    return () => clearTimeout(timer);
  }, [reloadMinutesFrom, clockSteps]);

  // Live last bar during the A-share session: a quote moves the bar of its
  // slot, starts the next one, or has the minute chart load the slots it lacks.
  useEffect(() => {
    const loaded = bars.current;
    const now = Date.now();
    if (!loaded || !isRegularSession(now) || reloading.current) return;
    if (!figuresOfToday(latest.current.stock, now)) return;
    const { stock: row, period: shown } = latest.current;
    const step: LiveStep =
      loaded.length === 0 ? (minuteFloor.current === null ? { kind: "none" } : { kind: "reload", fromDay: minuteFloor.current }) : liveStep(loaded, row, now, shown);
    if (step.kind === "none") return;
    if (step.kind === "reload") {
      reloadMinutesFrom(step.fromDay, now);
      return;
    }
    const totals = quoteTotals(row, now);
    const bar = totals ? withDayTotals(step.bar, step.kind, shown, loaded, totals, dayTotals.current) : step.bar;
    if (totals) dayTotals.current = totals;
    if (step.kind === "move") loaded[loaded.length - 1] = bar;
    else loaded.push(bar);
    pushBar.current?.(toChartBar(bar));
    fitMinute();
    // The library computes the indicators again for the moved bar; the legend reads them next frame.
    nextFrame(() => setLegendTick((n) => n + 1));
  }, [stock.price, stock.high, stock.low, stock.volume, stock.amount, stock.quoteCachedAt, fitMinute, nextFrame, reloadMinutesFrom]);

  // Sizes: a size change either switches compact mode, whose commit lays the
  // chart out for the new mode, or lays it out at once.
  const relayout = useCallback(
    (fromObserver: boolean) => {
      const view = viewRef.current;
      const stage = stageRef.current;
      if (!view || !stage) return;
      const key = `${view.clientWidth}x${view.clientHeight}/${stage.clientWidth}x${stage.clientHeight}`;
      if (key === lastSizes.current) return;
      lastSizes.current = key;
      const nowCompact = nextCompact(compactRef.current, view.clientWidth, view.clientHeight);
      if (nowCompact === compactRef.current) {
        layoutChart();
        return;
      }
      compactRef.current = nowCompact;
      // An observer's callback commits the switch before it returns, so no frame,
      // timer or resize of the library comes between the switch and its layout.
      if (fromObserver) flushSync(() => setCompact(nowCompact));
      else setCompact(nowCompact);
    },
    [layoutChart],
  );

  useLayoutEffect(() => {
    relayout(false);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => relayout(true));
    if (viewRef.current) observer.observe(viewRef.current);
    if (stageRef.current) observer.observe(stageRef.current);
    return () => observer.disconnect();
  }, [relayout]);

  useEffect(() => {
    drawOverlay();
  }, [review.match, drawOverlay]);

  // Escape closes the review first, else the view; caught before other handlers.
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      if (reviewRef.current.open) reviewRef.current.close();
      else onCloseRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const fadeThen = (run: () => void, until: "bars" | "timer") => {
    if (prefersReducedMotion()) {
      run();
      return;
    }
    setFading(true);
    later(STAGE_FADE_MS, () => {
      run();
      if (until === "timer") setFading(false);
    });
  };

  const pickPeriod = (next: KlinePeriod) => {
    if (next === period) return;
    trackEvent("kline_period_change", { code: stock.code, market, from: period, period: next });
    review.close();
    fadeThen(() => setPeriod(next), "bars");
  };

  const pickIndicator = (slot: "main" | "sub", name: MainIndicator | SubIndicator) => {
    trackEvent("detail_indicator_toggle", { indicator: name.toLowerCase(), slot, code: stock.code });
    fadeThen(() => (slot === "main" ? setMainIndicator(name as MainIndicator) : setSubIndicator(name as SubIndicator)), "timer");
  };

  const retry = () => {
    retryFlag.current = true;
    setChartState("loading");
    setChartError(null);
    chart.current?.resetData();
  };

  const showsMain = period !== "minute" && !hasMatch;
  const mainLegend = useMemo(
    () => (showsMain ? buildMainLegend(mainIndicator, chart.current?.readIndicator(CANDLE_PANE_ID, mainIndicator) ?? null, crossIndex) : []),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [showsMain, mainIndicator, crossIndex, legendTick, chartState],
  );

  const legend = useMemo(
    () => buildSubLegend(subIndicator, chart.current?.readIndicator(SUB_PANE_ID, subIndicator) ?? null, crossIndex),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [subIndicator, crossIndex, legendTick, chartState],
  );

  // A row that has not taken a quote yet carries made-up values, and one of the
  // day before is not today's: neither is shown as a price.
  const quoted = figuresOfToday(stock, Date.now());
  const shownStock = quoted || !hasReceivedQuote(stock) ? stock : withRowFields(stock, { quoteCachedAt: undefined });
  const failure = chartError === null ? null : loadFailureLines(chartError);
  const periodIndex = Math.max(0, periods.findIndex((p) => p.value === period));
  const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" };

  return (
    <div ref={viewRef} className={`stock-detail${compact ? " is-compact" : ""}`}>
      <header className="stock-detail-header" {...dragRegion}>
        <button type="button" className="stock-detail-back" aria-label="返回自选列表" onClick={onClose}>
          <BackIcon size={16} />
        </button>
        <div className="stock-detail-title">
          <span className="stock-detail-name">{stock.name}</span>
          <span className="stock-detail-code">{stock.code}</span>
        </div>
        <div className={`stock-detail-quote ${quoted ? directionClass(stock.changePercent) : ""}`}>
          <span className="stock-detail-price">{quoted ? formatPrice(stock.price) : "--"}</span>
          <span className="stock-detail-change">{quoted ? formatSignedPercent(stock.changePercent) : "--"}</span>
        </div>
      </header>
      <div className="stock-detail-toolbar">
        <div className="kline-periods" role="tablist" aria-label="K线周期" style={{ "--period-count": periods.length, "--period-index": periodIndex } as CSSProperties}>
          <span className="kline-period-thumb" aria-hidden="true" />
          {periods.map((option) => (
            <button
              key={option.value}
              type="button"
              role="tab"
              aria-selected={option.value === period}
              className={`kline-period${option.value === period ? " is-active" : ""}`}
              onClick={() => pickPeriod(option.value)}
            >
              {option.short}
            </button>
          ))}
        </div>
        {!compact && (
          <button
            type="button"
            className={`similar-history-toggle${review.open ? " is-active" : ""}`}
            disabled={period === "minute"}
            onClick={() => (review.open ? review.close() : review.start())}
          >
            历史相似
          </button>
        )}
      </div>
      {review.open && (
        <SimilarHistoryPanel
          stock={stock}
          period={period}
          match={review.match}
          news={review.news}
          state={review.state}
          error={review.error}
          historyOnly={isIndex}
          onClose={review.close}
          onRetry={review.start}
          onAskAi={onAskAi}
        />
      )}
      <div ref={stageRef} className={`stock-detail-stage${fading ? " is-fading" : ""}`} data-kline-interactive="">
        <div ref={chartElement} className="stock-detail-chart" />
        {!compact && overlayPath && (
          <svg className="similar-history-overlay" aria-hidden="true">
            <path d={overlayPath} />
          </svg>
        )}
        {!compact && (
          <>
            {showsMain && (
              <div className="stock-detail-main-row">
                <div className="stock-detail-main-wheel">
                  <IndicatorWheel label="主图指标" value={mainIndicator} options={MAIN_INDICATORS} onChange={(name) => pickIndicator("main", name)} />
                </div>
                <div className="stock-detail-main-legend">
                  {mainLegend.map((line) => (
                    <span key={line.label} className="main-legend-line">
                      {line.label} {line.value}
                    </span>
                  ))}
                </div>
              </div>
            )}
            <div className="stock-detail-sub-row">
              <IndicatorWheel label="副图指标" value={subIndicator} options={SUB_INDICATORS} onChange={(name) => pickIndicator("sub", name)} />
              <div className="stock-detail-sub-legend">
                <span className="sub-legend-title">{legend.title}</span>
                {legend.lines.map((line) => (
                  <span key={line.label} className="sub-legend-line">
                    {line.label} {line.value}
                  </span>
                ))}
              </div>
            </div>
          </>
        )}
        {skeleton !== "gone" && chartState !== "error" && <div className={`stock-detail-skeleton${skeleton === "fading" ? " is-fading" : ""}`} aria-hidden="true" />}
        {chartState === "loading" && everLoaded.current && <div className="stock-detail-loading" aria-label="K线加载中" />}
        {chartState === "error" && (
          <div className="stock-detail-error" role="alert">
            <span>{failure?.headline}</span>
            {failure?.detail && <span className="stock-detail-error-detail">{failure.detail}</span>}
            {chartError !== "图表初始化失败" && (
              <button type="button" onClick={retry}>
                重试
              </button>
            )}
          </div>
        )}
      </div>
      {!compact && stock.instrumentType !== "etf" && <QuoteMetricsPanel stock={shownStock} />}
      {!compact && stock.instrumentType === "etf" && <EtfFundamentalsSection asset={stock} />}
    </div>
  );
}
