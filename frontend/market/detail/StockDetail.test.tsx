import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// jsdom has no PointerEvent; the wheel reads only these fields of it.
class TestPointerEvent extends MouseEvent {
  readonly pointerId: number;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 0;
  }
}
if (typeof window.PointerEvent === "undefined") vi.stubGlobal("PointerEvent", TestPointerEvent);

vi.mock("../klineLoader", async (original) => ({ ...(await original<typeof import("../klineLoader")>()), loadKline: vi.fn() }));
vi.mock("../similar/historicalNews", () => ({ loadHistoricalNews: vi.fn() }));

import { normalizeAssetKey } from "../assets";
import { loadKline, type KlineBar } from "../klineLoader";
import { loadHistoricalNews } from "../similar/historicalNews";
import { ashare } from "../testSupport";
import { setMarketUsageTracker } from "../usage";
import { makeRow, withRowFields, type WatchlistStock } from "../watchlist";
import { CANDLE_PANE_ID, SUB_PANE_ID } from "./candleChart";
import { nextCompact } from "./compactMode";
import { buildSubLegend, formatIndicatorValue } from "./indicators";
import { IndicatorWheel } from "./IndicatorWheel";
import { formatAmount, formatVolume } from "./metricsFormat";
import { QuoteMetricsPanel } from "./QuoteMetricsPanel";
import { RecordingChart } from "../../testing/recordingChart";
import { CandleChartFactoryContext, StockDetail, type StockDetailProps } from "./StockDetail";

const loadKlineMock = vi.mocked(loadKline);
const newsMock = vi.mocked(loadHistoricalNews);

// Wednesday 2024-07-03 10:00 in Shanghai: the A-share session.
const IN_SESSION = new Date("2024-07-03T10:00:00+08:00");
const AFTER_CLOSE = new Date("2024-07-03T20:00:00+08:00");
const DAY = 86_400_000;

function rowOf(asset = ashare("600519"), fields: Record<string, unknown> = {}): WatchlistStock {
  return makeRow(asset, {
    name: "贵州茅台",
    prevClose: 1500,
    price: 1510,
    changeAmount: 10,
    changePercent: 0.67,
    open: 1500,
    high: 1520,
    low: 1490,
    volume: 1234567,
    amount: 2.5e9,
    turnoverRate: 0.31,
    pinned: false,
    order: 0,
    quoteLoading: false,
    quoteCachedAt: "2024-07-03T01:59:00.000Z",
    ...fields,
  } as Parameters<typeof makeRow>[1]);
}

function series(n: number, close = (i: number) => 10 + Math.sin(i / 3)): KlineBar[] {
  return Array.from({ length: n }, (_, i) => {
    const c = close(i);
    return { ts: Date.parse("2024-01-01T07:00:00Z") + i * DAY, open: c, high: c + 1, low: c - 1, close: c, volume: 1000 + i, amount: 5000 };
  });
}

let charts: RecordingChart[];
let tracked: Array<[string, unknown]>;

function mount(props: Partial<StockDetailProps> = {}, factory?: () => RecordingChart) {
  const full: StockDetailProps = { stock: rowOf(), onClose: vi.fn(), onAskAi: vi.fn(), ...props };
  const make = factory ?? (() => {
    const chart = new RecordingChart();
    charts.push(chart);
    return chart;
  });
  const view = render(
    <CandleChartFactoryContext.Provider value={make}>
      <StockDetail {...full} />
    </CandleChartFactoryContext.Provider>,
  );
  const rerender = (next: Partial<StockDetailProps>) =>
    view.rerender(
      <CandleChartFactoryContext.Provider value={make}>
        <StockDetail {...full} {...next} />
      </CandleChartFactoryContext.Provider>,
    );
  return { ...view, props: full, rerender };
}

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const chart = () => charts[charts.length - 1];

beforeEach(() => {
  vi.useFakeTimers({ now: AFTER_CLOSE });
  charts = [];
  tracked = [];
  setMarketUsageTracker((name, properties) => tracked.push([name, properties]));
  loadKlineMock.mockReset();
  loadKlineMock.mockImplementation(async () => series(60));
  newsMock.mockReset();
  // jsdom lays nothing out; the view is given a roomy size unless a test narrows it.
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(500);
});

afterEach(() => {
  cleanup();
  setMarketUsageTracker(null);
  vi.useRealTimers();
});

describe("StockDetail chart", () => {
  it("opens on day with MA over the candles and VOL in the sub pane, and hands the bars to the chart", async () => {
    mount({ marketOverride: "sh" });
    await flush(20);
    const c = chart();
    expect(c.callsOf("setTicker")).toEqual([["sh.600519"]]);
    expect(c.period).toBe("day");
    expect(c.indicators.get(`${CANDLE_PANE_ID}:MA`)).toEqual({ name: "MA", paneId: CANDLE_PANE_ID, params: [5, 10, 20, 60], stacked: true, tooltip: false });
    expect(c.indicators.get(`${SUB_PANE_ID}:VOL`)).toEqual({ name: "VOL", paneId: SUB_PANE_ID, params: [5, 10], stacked: false, tooltip: false, precision: 0 });
    expect(c.callsOf("setValueAxis")).toEqual([[CANDLE_PANE_ID, 38, 14], [SUB_PANE_ID, 28, 4]]);
    expect(loadKlineMock).toHaveBeenCalledWith(expect.objectContaining({ assetId: "sh:600519" }), "day", { force: false, market: "sh" });
    expect(c.delivered.at(-1)![0]).toEqual({ timestamp: series(1)[0].ts, open: 10, high: 11, low: 9, close: 10, volume: 1000, turnover: 5000 });
    expect(tracked).toContainEqual(["kline_view", { code: "600519", market: "sh", period: "day" }]);
    expect(screen.getByRole("tablist", { name: "K线周期" }).textContent).toBe("分日周月");
  });

  it("a US stock has no minute period; a Hong Kong stock has all four", () => {
    const us = normalizeAssetKey({ market: "us", symbol: "AAPL", instrumentType: "stock", providerIds: { eastmoney: "105.AAPL" } })!;
    const hk = normalizeAssetKey({ market: "hk", symbol: "00700", instrumentType: "stock", providerIds: { eastmoney: "116.00700" } })!;
    const view = mount({ stock: rowOf(us) });
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["日", "周", "月"]);
    view.unmount();
    mount({ stock: rowOf(hk) });
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["分", "日", "周", "月"]);
  });

  it("minute drops the main indicator, the zoom and the review control; day brings back its bar width", async () => {
    mount();
    await flush(20);
    const c = chart();
    c.barSpace = 14;
    fireEvent.click(screen.getByRole("tab", { name: "分" }));
    await flush(200);
    expect(c.period).toBe("minute");
    expect(c.indicatorNames(CANDLE_PANE_ID)).toEqual([]);
    expect(c.interactive).toBe(false);
    expect(c.candleType?.type).toBe("area");
    expect(c.candleType?.area?.lineColor).toBe("#FF5261");
    expect(screen.getByRole("button", { name: "历史相似" })).toHaveProperty("disabled", true);
    expect(tracked).toContainEqual(["kline_period_change", { code: "600519", market: "sh", from: "day", period: "minute" }]);
    fireEvent.click(screen.getByRole("tab", { name: "日" }));
    await flush(200);
    expect(c.callsOf("setBarSpace").at(-1)).toEqual([6]);
    expect(c.indicatorNames(CANDLE_PANE_ID)).toEqual(["MA"]);
    expect(c.interactive).toBe(true);
  });

  it("drops a stale load, shows a failure with 重试, and the retry reaches the loader as force", async () => {
    let failFirst: (error: Error) => void = () => {};
    loadKlineMock.mockImplementationOnce(() => new Promise((_, reject) => (failFirst = reject)));
    mount();
    await flush();
    const c = chart();
    act(() => c.resetData());
    await flush();
    failFirst(new Error("too late"));
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(c.delivered).toHaveLength(1);

    loadKlineMock.mockRejectedValueOnce(new Error("东方财富K线请求失败"));
    act(() => c.resetData());
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("东方财富K线请求失败重试");
    loadKlineMock.mockRejectedValueOnce(new Error(""));
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await flush();
    expect(loadKlineMock.mock.calls.at(-1)![2]).toEqual({ force: true, market: undefined });
    expect(screen.getByRole("alert").textContent).toBe("K线加载失败重试");
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(loadKlineMock.mock.calls.at(-1)![2]).toEqual({ force: true, market: undefined });
  });

  it("a chart that cannot be made shows 图表初始化失败", () => {
    mount({}, () => {
      throw new Error("no canvas");
    });
    expect(screen.getByRole("alert").textContent).toBe("图表初始化失败");
  });

  it("moves the last bar with the live price only during the session", async () => {
    vi.setSystemTime(IN_SESSION);
    // The last daily bar is the session's own day.
    const shift = Math.round((IN_SESSION.getTime() - series(60)[59].ts) / DAY) * DAY;
    const today = () => series(60).map((bar) => ({ ...bar, ts: bar.ts + shift }));
    loadKlineMock.mockImplementation(async () => today());
    const view = mount();
    await flush(20);
    const c = chart();
    const last = today()[59];
    view.rerender({ stock: withRowFields(view.props.stock, { price: last.high + 5, high: last.high + 2 }) });
    expect(c.pushed.at(-1)).toMatchObject({ close: last.high + 5, high: last.high + 5, low: last.low });
    vi.setSystemTime(AFTER_CLOSE);
    view.rerender({ stock: withRowFields(view.props.stock, { price: last.high + 9 }) });
    expect(c.pushed).toHaveLength(1);
  });

  it("at the open the day before's figures read -- and its minute chart makes way, until the new day's arrive", async () => {
    // Open on 分 after the close, with the day's last quote and its session.
    const quotedAt = "2024-07-03T06:59:00.000Z";
    const minutesOf = (day: string, n: number) =>
      Array.from({ length: n }, (_, i) => ({ ts: Date.parse(`${day}T09:30:00+08:00`) + i * 60_000, open: 10, high: 11, low: 9, close: 10, volume: 1, amount: 1 }));
    let served = minutesOf("2024-07-03", 121);
    loadKlineMock.mockImplementation(async (_asset, period) => (period === "minute" ? served : series(60)));
    const view = mount({ stock: rowOf(ashare("600519"), { quoteCachedAt: quotedAt }) });
    await flush(20);
    fireEvent.click(screen.getByRole("tab", { name: "分" }));
    await flush(200);
    const cell = (label: string) => screen.getByText(label).parentElement!.querySelector(".quote-metric-value")!.textContent;
    expect(document.querySelector(".stock-detail-price")?.textContent).toBe("1510.00");
    expect(cell("今开")).toBe("1500.00");
    const loads = loadKlineMock.mock.calls.length;

    // The next morning's open, with no quote since: nothing of the day before shows as today's.
    served = [...served, ...minutesOf("2024-07-04", 1)];
    await flush(Date.parse("2024-07-04T09:30:00+08:00") - Date.now());
    await flush(20);
    expect(document.querySelector(".stock-detail-price")?.textContent).toBe("--");
    expect(document.querySelector(".stock-detail-change")?.textContent).toBe("--");
    expect(cell("今开")).toBe("--");
    expect(cell("成交量")).toBe("--");
    expect(loadKlineMock.mock.calls.length).toBe(loads + 1);
    // A new trading day: past the loader's spacing.
    expect(loadKlineMock.mock.calls.at(-1)!.slice(1)).toEqual(["minute", { force: true, expedite: true, market: undefined }]);
    expect(chart().delivered.at(-1)!.map((bar) => bar.timestamp)).toEqual([Date.parse("2024-07-04T09:30:00+08:00")]);

    // The day's first quote.
    view.rerender({ stock: rowOf(ashare("600519"), { price: 1530, open: 1525, quoteCachedAt: new Date(Date.now() + 5000).toISOString() }) });
    expect(document.querySelector(".stock-detail-price")?.textContent).toBe("1530.00");
    expect(cell("今开")).toBe("1525.00");
  });

  it("a row that has not taken a quote shows no price and leaves the bars where they are", async () => {
    vi.setSystemTime(IN_SESSION);
    const view = mount({ stock: rowOf(ashare("600519"), { quoteCachedAt: null, price: 1688, changePercent: 0 }) });
    await flush(20);
    const c = chart();
    expect(document.querySelector(".stock-detail-price")?.textContent).toBe("--");
    expect(document.querySelector(".stock-detail-change")?.textContent).toBe("--");
    view.rerender({ stock: withRowFields(view.props.stock, { price: 1699 }) });
    expect(c.pushed).toHaveLength(0);
    view.rerender({ stock: withRowFields(view.props.stock, { price: 1700, quoteCachedAt: "2024-07-03T02:00:05.000Z" }) });
    expect(document.querySelector(".stock-detail-price")?.textContent).toBe("1700.00");
    expect(c.pushed.at(-1)).toMatchObject({ close: 1700 });
  });

  it("Escape closes the review first, then the view; closing disposes the chart", async () => {
    newsMock.mockResolvedValue([]);
    const view = mount();
    await flush(20);
    fireEvent.click(screen.getByRole("button", { name: "历史相似" }));
    await flush();
    expect(screen.getByLabelText("历史相似走势回顾")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByLabelText("历史相似走势回顾")).toBeNull();
    expect(view.props.onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(view.props.onClose).toHaveBeenCalledTimes(1);
    view.unmount();
    expect(chart().disposed).toBe(true);
  });

  it("a wheel change tracks the toggle and swaps the indicator after the fade, at once with reduced motion", async () => {
    mount();
    await flush(20);
    fireEvent.keyDown(screen.getByRole("spinbutton", { name: "副图指标" }), { key: "ArrowDown" });
    expect(tracked).toContainEqual(["detail_indicator_toggle", { indicator: "macd", slot: "sub", code: "600519" }]);
    expect(chart().indicatorNames(SUB_PANE_ID)).toEqual(["VOL"]);
    await flush(120);
    expect(chart().indicatorNames(SUB_PANE_ID)).toEqual(["MACD"]);
    Object.defineProperty(window, "matchMedia", { configurable: true, value: () => ({ matches: true }) });
    fireEvent.keyDown(screen.getByRole("spinbutton", { name: "主图指标" }), { key: "End" });
    expect(chart().indicatorNames(CANDLE_PANE_ID)).toEqual(["BOLL"]);
    delete (window as { matchMedia?: unknown }).matchMedia;
  });
});

describe("similar-history review in the detail", () => {
  it("shows the match without the main indicator, lists the news, and draws the overlay once per frame", async () => {
    newsMock.mockResolvedValue([{ id: "1", title: "贵州茅台：年度报告", publishedAt: Date.parse("2024-01-05T02:00:00Z"), source: "东方财富公告", category: "年报" }]);
    mount();
    await flush(20);
    const c = chart();
    fireEvent.click(screen.getByRole("button", { name: "历史相似" }));
    await flush(20);
    expect(c.indicatorNames(CANDLE_PANE_ID)).toEqual([]);
    expect(newsMock).toHaveBeenCalledWith("600519", expect.any(Number));
    expect(screen.getByText("年度报告").getAttribute("title")).toBe("贵州茅台：年度报告");
    expect(document.querySelector(".similar-history-overlay path")!.getAttribute("d")).toMatch(/^M0\.0,[0-9.]+ L10\.0,/);
    const before = c.callsOf("toPixels").length;
    act(() => {
      c.emitViewChange();
      c.emitViewChange();
      c.emitViewChange();
    });
    await flush(20);
    expect(c.callsOf("toPixels").length - before).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "收起历史相似回顾" }));
    expect(c.indicatorNames(CANDLE_PANE_ID)).toEqual(["MA"]);
  });

  it("too few bars say so; an index row sends no announcement request", async () => {
    loadKlineMock.mockResolvedValueOnce(series(15));
    const view = mount();
    await flush(20);
    fireEvent.click(screen.getByRole("button", { name: "历史相似" }));
    expect(screen.getByText("历史K线不足，暂时无法比较")).toBeTruthy();
    expect(screen.getByRole("button", { name: "重试" })).toBeTruthy();
    view.unmount();

    mount({ stock: rowOf(ashare("000001"), { name: "上证指数" }), marketOverride: "sh", isIndex: true });
    await flush(20);
    fireEvent.click(screen.getByRole("button", { name: "历史相似" }));
    await flush(20);
    expect(newsMock).not.toHaveBeenCalled();
    expect(document.querySelector(".similar-history-overlay path")).not.toBeNull();
    expect(screen.queryByText("相似段起点前后 7 日暂无公开公告")).toBeNull();
  });

  it("an answer for an older request is dropped after a period change", async () => {
    let answer: (items: never[]) => void = () => {};
    newsMock.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    mount();
    await flush(20);
    fireEvent.click(screen.getByRole("button", { name: "历史相似" }));
    fireEvent.click(screen.getByRole("tab", { name: "周" }));
    answer([]);
    await flush(200);
    expect(screen.queryByLabelText("历史相似走势回顾")).toBeNull();
  });
});

describe("compact mode and metrics", () => {
  it.each([
    [false, 400, 310, false],
    [false, 379, 310, true],
    [true, 419, 400, true],
    [true, 420, 335, true],
    [true, 420, 336, false],
  ])("compact %s at %i x %i becomes %s", (before, w, h, after) => {
    expect(nextCompact(before, w, h)).toBe(after);
  });

  it("a narrow view hides the wheels, the review control and the metrics", async () => {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(300);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(400);
    mount();
    await flush(20);
    expect(screen.queryByRole("spinbutton")).toBeNull();
    expect(screen.queryByRole("button", { name: "历史相似" })).toBeNull();
    expect(document.querySelector(".quote-metrics")).toBeNull();
    expect(chart().indicators.size).toBe(0);
  });

  it.each([
    [1234567, "hk", "1.2万手"],
    [1234567, "us", "123.5万股"],
    [2.5e10, "sh", "2.50亿手"],
    [4200, "sz", "42手"],
    [0, "sh", "--"],
    [Number.NaN, "us", "--"],
  ])("volume %d in %s reads %s", (volume, market, text) => {
    expect(formatVolume(volume, market)).toBe(text);
  });

  it("amounts, sub legend values and labels", () => {
    expect([formatAmount(2.5e9), formatAmount(45678), formatAmount(999), formatAmount(-1)]).toEqual(["25.00亿", "4.6万", "999", "--"]);
    expect([formatIndicatorValue(123456789, "VOL"), formatIndicatorValue(45678, "VOL"), formatIndicatorValue(56.789, "RSI"), formatIndicatorValue(1234.5, "MACD"), formatIndicatorValue(null, "KDJ")]).toEqual([
      "1.2亿",
      "4.6万",
      "56.79",
      "1235",
      "--",
    ]);
    const rows = [{ rsi1: 1, rsi2: 2, rsi3: 3 }, { rsi1: 40, rsi2: 50, rsi3: 56.789 }];
    expect(buildSubLegend("RSI", { params: [6, 12, 24], rows }, 99)).toEqual({
      title: "RSI(6,12,24)",
      lines: [
        { label: "R 6", value: "40.00" },
        { label: "R 12", value: "50.00" },
        { label: "R 24", value: "56.79" },
      ],
    });
    expect(buildSubLegend("VOL", null, null)).toEqual({ title: "VOL(5,10)", lines: [{ label: "量", value: "--" }, { label: "MA 5", value: "--" }, { label: "MA 10", value: "--" }] });
  });

  it("a changed metric flashes its direction for 380 ms", async () => {
    const stock = rowOf();
    const view = render(<QuoteMetricsPanel stock={stock} />);
    const high = () => screen.getByText("最高").parentElement!;
    expect(high().className).toBe("quote-metric");
    view.rerender(<QuoteMetricsPanel stock={withRowFields(stock, { high: 1530 })} />);
    expect(high().className).toBe("quote-metric is-up");
    await flush(379);
    expect(high().className).toBe("quote-metric is-up");
    await flush(1);
    expect(high().className).toBe("quote-metric");
    expect(screen.getByText("成交量").nextElementSibling!.textContent).toBe("1.2万手");
  });
});

describe("IndicatorWheel", () => {
  function wheel(onChange = vi.fn()) {
    render(<IndicatorWheel label="副图指标" value="VOL" options={["VOL", "MACD", "KDJ", "RSI"]} onChange={onChange} />);
    return { el: screen.getByRole("spinbutton"), onChange };
  }

  it("steps once for wheel deltas 10 and 10 within 120 ms, and not at all across a 150 ms pause", async () => {
    const { el, onChange } = wheel();
    fireEvent.wheel(el, { deltaY: 10 });
    await flush(50);
    fireEvent.wheel(el, { deltaY: 10 });
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenCalledWith("MACD");
    await flush(200);
    fireEvent.wheel(el, { deltaY: 10 });
    await flush(150);
    fireEvent.wheel(el, { deltaY: 10 });
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("a drag steps by rows dragged, a plain click steps one, a cancelled drag none", () => {
    const { el, onChange } = wheel();
    const drag = (dy: number, end: "pointerUp" | "pointerCancel") => {
      fireEvent.pointerDown(el, { button: 0, pointerId: 1, clientY: 100 });
      fireEvent.pointerMove(el, { pointerId: 1, clientY: 100 + dy });
      fireEvent[end](el, { pointerId: 1, clientY: 100 + dy });
    };
    drag(-30, "pointerUp");
    drag(2, "pointerUp");
    drag(-40, "pointerCancel");
    drag(60, "pointerUp");
    // Up by 30 px is one row on; 2 px is a click; 60 px down is clamped to two rows back.
    expect(onChange.mock.calls).toEqual([["MACD"], ["MACD"], ["KDJ"]]);
  });

  it("wraps with the keys and announces its place", () => {
    const { el, onChange } = wheel();
    fireEvent.keyDown(el, { key: "ArrowUp" });
    fireEvent.keyDown(el, { key: "Home" });
    expect(onChange.mock.calls).toEqual([["RSI"], ["VOL"]]);
    expect([el.getAttribute("aria-valuenow"), el.getAttribute("aria-valuemax"), el.getAttribute("aria-valuetext")]).toEqual(["1", "4", "VOL"]);
    expect([...el.querySelectorAll(".indicator-wheel-row")].map((r) => r.textContent)).toEqual(["KDJ", "RSI", "VOL", "MACD", "KDJ"]);
  });
});
