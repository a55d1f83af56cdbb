// The detail view on the real chart library (drawing into a recording
// canvas): what the library paints and sends back, which the recording
// stand-in of the other tests cannot show.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../klineLoader", async (original) => ({
  ...(await original<typeof import("../klineLoader")>()),
  loadKline: vi.fn(),
  keepShownKline: vi.fn(),
  keptKlineLive: vi.fn(),
}));
vi.mock("../similar/historicalNews", () => ({ loadHistoricalNews: vi.fn(async () => []) }));

import { createKlineLoader, keepShownKline, keptKlineLive, loadKline, type KlineBar } from "../klineLoader";
import { ashare } from "../testSupport";
import { makeRow, type WatchlistStock } from "../watchlist";
import { setupUser } from "../../shell/testing/user";
import { recordCanvas, type CanvasRecord } from "../../testing/canvasRecorder";
import { candlePlot, expectEveryBarDrawnFromTheLeft, keptChart } from "../../testing/minutePlot";
import { slotClockText } from "./minuteAxis";
import { CandleChartFactoryContext, StockDetail } from "./StockDetail";

const loadKlineMock = vi.mocked(loadKline);

// Wednesday 2024-07-03 10:00 in Shanghai: the A-share session.
const IN_SESSION = new Date("2024-07-03T10:00:00+08:00");
const DAY = 86_400_000;
const UP = "#ff5261";
const DOWN = "#36b7b5";
// The library's own up and down colours, solid and at 70 %.
const LIBRARY_DEFAULTS = ["#2dc08e", "#f92855", "rgba(45, 192, 142, 0.7)", "rgba(249, 40, 85, 0.7)"];

// 40 bars that rise and fall in turn, each with its own close and volume; the last is the session's day.
const BARS: KlineBar[] = Array.from({ length: 40 }, (_, i) => {
  const close = 100 + i * 0.1 + (i % 2 === 0 ? 0 : 3);
  return { ts: Date.parse("2024-05-25T07:00:00Z") + i * DAY, open: close, high: close + 1, low: close - 1, close, volume: 1000 + i, amount: 5000 };
});

const MINUTE = 60_000;
/** A moment of 2024-07-03 in Shanghai. */
const at = (clock: string) => Date.parse(`2024-07-03T${clock}+08:00`);
const MORNING_OPEN = Date.parse("2024-07-03T09:30:00+08:00");
const AFTERNOON_OPEN = Date.parse("2024-07-03T13:00:00+08:00");

/** The first n one-minute bars of the session: 09:30 to 11:30, then 13:01 to 15:00. */
function sessionMinutes(n: number): KlineBar[] {
  return Array.from({ length: n }, (_, i) => {
    const ts = i < 121 ? MORNING_OPEN + i * MINUTE : AFTERNOON_OPEN + (i - 120) * MINUTE;
    const close = 51.92 + (i % 7) * 0.05;
    return { ts, open: close, high: close + 0.02, low: close - 0.02, close, volume: 1000 + i, amount: 5000 };
  });
}

function rowOf(fields: Record<string, unknown> = {}): WatchlistStock {
  return makeRow(ashare("600519"), {
    name: "贵州茅台",
    prevClose: 139,
    price: 139.75,
    changeAmount: 0.75,
    changePercent: 0.54,
    open: 139,
    high: 141,
    low: 138,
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

let canvas: CanvasRecord;

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function mount(stock = rowOf()) {
  const props = { stock, onClose: vi.fn(), onAskAi: vi.fn() };
  const view = render(<StockDetail {...props} />);
  return { ...view, update: (fields: Record<string, unknown>) => view.rerender(<StockDetail {...props} stock={rowOf(fields)} />) };
}

/** The library's own event target inside the chart element. */
function chartSurface(): HTMLElement {
  return document.querySelector<HTMLElement>(".stock-detail-chart > div")!;
}

async function hover(x: number, y = 120) {
  canvas.clear();
  fireEvent.mouseEnter(chartSurface(), { clientX: x, clientY: y });
  fireEvent.mouseMove(chartSurface(), { clientX: x, clientY: y });
  await flush(40);
}

/** The value painted right after a tooltip line's title. */
function tooltipValue(title: string): { text: string; colour: string } | null {
  const at = canvas.texts.findIndex((t) => t.text === title);
  return at >= 0 ? canvas.texts[at + 1] : null;
}

function hoveredBar(): number {
  const close = tooltipValue("收 ");
  expect(close, "the candle tooltip is drawn").not.toBeNull();
  return BARS.findIndex((bar) => bar.close.toFixed(2) === close!.text);
}

function mainLegendLines(): string[] {
  return [...document.querySelectorAll(".main-legend-line")].map((line) => line.textContent ?? "");
}

function legendLines(): string[] {
  return [...document.querySelectorAll(".sub-legend-line")].map((line) => line.textContent ?? "");
}

beforeEach(() => {
  vi.useFakeTimers({ now: IN_SESSION });
  // The page is a second old, as any page is by the time a user points at a
  // chart: the library drops mouse events stamped within 500 ms of its last
  // touch, which it takes to be at 0. Date stays at the session's moment.
  vi.advanceTimersByTime(1000);
  vi.setSystemTime(IN_SESSION);
  canvas = recordCanvas();
  vi.stubGlobal("ResizeObserver", class { observe() {} unobserve() {} disconnect() {} });
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(500);
  loadKlineMock.mockReset();
  vi.mocked(keepShownKline).mockReset();
  vi.mocked(keptKlineLive).mockReset();
  loadKlineMock.mockImplementation(async () => BARS.map((bar) => ({ ...bar })));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("StockDetail on the chart library", () => {
  it("paints rises in the up colour and falls in the down colour everywhere, never the library's own", async () => {
    mount();
    await flush(200);
    const seen = new Set(canvas.colours);
    let rising = false;
    let falling = false;
    for (const x of [300, 310, 320, 330, 340, 350]) {
      await hover(x);
      canvas.colours.forEach((colour) => seen.add(colour));
      const index = hoveredBar();
      expect(index).toBeGreaterThan(0);
      const change = tooltipValue("幅 ")!;
      const risen = BARS[index].close > BARS[index - 1].close;
      expect(change.colour, `幅 ${change.text} on bar ${index}`).toBe(risen ? UP : DOWN);
      if (risen) rising = true;
      else falling = true;
    }
    expect(rising && falling).toBe(true);
    expect(seen.has(UP) && seen.has(DOWN)).toBe(true);
    expect(LIBRARY_DEFAULTS.filter((colour) => seen.has(colour))).toEqual([]);
  });

  it("opens the candle tooltip with the bar's time", async () => {
    mount();
    await flush(200);
    await hover(330);
    const open = canvas.texts.findIndex((t) => t.text === "开 ");
    expect(open).toBeGreaterThan(0);
    const index = hoveredBar();
    const date = new Date(BARS[index].ts + 8 * 3600_000).toISOString().slice(0, 10);
    expect(canvas.texts[open - 1].text).toContain(date);
  });

  it("the sub legend follows the crosshair, the last bar without one, and fills in after a switch", async () => {
    mount();
    await flush(200);
    expect(legendLines()[0]).toBe(`量 ${1000 + 39}`);
    await hover(320);
    const index = hoveredBar();
    expect(index).toBeGreaterThan(0);
    expect(index).toBeLessThan(39);
    expect(legendLines()[0]).toBe(`量 ${1000 + index}`);
    // Leaving the chart leaves the library's surface and the chart element around it.
    fireEvent.mouseLeave(chartSurface());
    fireEvent.mouseLeave(chartSurface().parentElement!);
    await flush(20);
    expect(legendLines()[0]).toBe(`量 ${1000 + 39}`);

    fireEvent.keyDown(screen.getByRole("spinbutton", { name: "副图指标" }), { key: "ArrowDown" });
    // The swap lands after the fade; the legend is read on the frame after it.
    await flush(200);
    await flush(50);
    expect(document.querySelector(".sub-legend-title")?.textContent).toBe("MACD(12,26,9)");
    const lines = legendLines();
    expect(lines.map((line) => line.split(" ")[0])).toEqual(["DIF", "DEA", "MACD"]);
    expect(lines.filter((line) => line.endsWith("--"))).toEqual([]);
  });

  it("moving from a bar onto the price axis brings both legends back to the last bar", async () => {
    mount();
    await flush(200);
    const lastMain = mainLegendLines();
    expect(lastMain.map((line) => line.split(" ")[0])).toEqual(["MA5", "MA10", "MA20", "MA60"]);
    // 40 bars: no 60-bar average yet.
    expect(lastMain.filter((line) => line.endsWith("--"))).toEqual(["MA60 --"]);
    await hover(320);
    const index = hoveredBar();
    expect(index).toBeLessThan(39);
    expect(legendLines()[0]).toBe(`量 ${1000 + index}`);
    expect(mainLegendLines()).not.toEqual(lastMain);
    // The price axis is the chart's right edge: the library clears its crosshair there.
    canvas.clear();
    fireEvent.mouseMove(chartSurface(), { clientX: 598, clientY: 120 });
    await flush(40);
    expect(tooltipValue("收 "), "no candle tooltip over the axis").toBeNull();
    expect(legendLines()[0]).toBe(`量 ${1000 + 39}`);
    expect(mainLegendLines()).toEqual(lastMain);
  });

  it("value axes use the legend's units and the indicator's decimals", async () => {
    loadKlineMock.mockImplementation(async () => BARS.map((bar, i) => ({ ...bar, volume: 1.2e8 + i * 8e6 })));
    mount();
    await flush(200);
    const painted = () => canvas.texts.map((t) => t.text);
    expect(painted().filter((text) => /^[\d.]+亿$/.test(text)).length, "volume ticks in 亿").toBeGreaterThan(1);
    expect(painted().filter((text) => /\d[KMB]$/.test(text))).toEqual([]);
    canvas.clear();
    fireEvent.keyDown(screen.getByRole("spinbutton", { name: "副图指标" }), { key: "End" });
    await flush(200);
    await flush(50);
    expect(document.querySelector(".sub-legend-title")?.textContent).toBe("RSI(6,12,24)");
    expect(painted().filter((text) => /^\d+\.\d{2}$/.test(text)).length).toBeGreaterThan(1);
    expect(painted().filter((text) => /\.\d{3,}$/.test(text))).toEqual([]);
  });

  it("a failed load says so in Chinese, the transport's words below, over a chart without values", async () => {
    const transport = "东财K线失败: 东财K线请求失败: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
    loadKlineMock.mockRejectedValue(new Error(transport));
    mount();
    await flush(200);
    const alert = screen.getByRole("alert");
    expect(alert.firstElementChild?.textContent).toBe("K线加载失败");
    expect(alert.querySelector(".stock-detail-error-detail")?.textContent).toBe(transport);
    expect(canvas.texts.filter((t) => /\d/.test(t.text))).toEqual([]);
  });

  it("the sub legend reads the live last bar again once the library has computed it", async () => {
    const view = mount();
    await flush(200);
    fireEvent.keyDown(screen.getByRole("spinbutton", { name: "副图指标" }), { key: "ArrowDown" });
    await flush(200);
    await flush(50);
    const before = legendLines();
    expect(before[0]).toMatch(/^DIF \d/);
    view.update({ price: 150, changePercent: 7.9, changeAmount: 11, high: 151 });
    await flush(50);
    expect(legendLines()[0]).not.toBe(before[0]);
  });

  it("a change of sign keeps the bars: the live last bar follows the price and the review compares", async () => {
    const view = mount();
    await flush(200);
    expect(loadKlineMock).toHaveBeenCalledTimes(1);
    canvas.clear();
    view.update({ price: 137.5, changePercent: -1.08, changeAmount: -1.5, low: 137 });
    await flush(200);
    // The price axis's last-price mark shows the live price.
    expect(canvas.texts.map((t) => t.text)).toContain("137.50");
    fireEvent.click(screen.getByRole("button", { name: "历史相似" }));
    await flush(50);
    expect(screen.queryByText("历史K线不足，暂时无法比较")).toBeNull();
    expect(document.querySelector(".similar-history-overlay path")).not.toBeNull();
  });

  // 900 x 650 and 400 x 300 windows, less the 36 px rail: the chart's element
  // holds the price axis beside the plot the bars are laid out in.
  it.each([
    ["at 09:45 in a 900 px window", 864, 16],
    ["at 15:00 in a 400 px window (compact)", 364, 241],
    ["with the whole session in a 900 px window", 864, 242],
  ])("the minute chart %s draws every bar it holds, the first at the plot's left edge", async (_when, width, count) => {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(width);
    const minutes = sessionMinutes(count);
    // The clock inside the last bar's minute: the quote moves that bar.
    vi.setSystemTime(minutes.at(-1)!.ts - 30_000);
    loadKlineMock.mockImplementation(async (_asset, period) => (period === "minute" ? minutes : BARS).map((bar) => ({ ...bar })));
    const kept = keptChart();
    const stock = rowOf({ price: minutes.at(-1)!.close });
    const props = { stock, onClose: vi.fn(), onAskAi: vi.fn() };
    const view = render(
      <CandleChartFactoryContext.Provider value={kept.factory}>
        <StockDetail {...props} />
      </CandleChartFactoryContext.Provider>,
    );
    await flush(200);
    await setupUser().click(screen.getByRole("tab", { name: "分" }));
    for (let i = 0; i < 5; i++) await flush(100);
    expectEveryBarDrawnFromTheLeft(kept.chart(), minutes);

    // A live quote moves the last bar and fits the chart again.
    view.rerender(
      <CandleChartFactoryContext.Provider value={kept.factory}>
        <StockDetail {...props} stock={rowOf({ price: 53.5, high: 53.5, changePercent: 2.1 })} />
      </CandleChartFactoryContext.Provider>,
    );
    for (let i = 0; i < 3; i++) await flush(100);
    expect(kept.chart().dataCount()).toBe(count);
    expect(canvas.texts.map((t) => t.text)).toContain("53.50");
    expectEveryBarDrawnFromTheLeft(kept.chart(), minutes);
  });

  async function openMinuteChart(width: number, count: number) {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(width);
    const minutes = sessionMinutes(count);
    // The clock inside the last bar's minute: the quote moves that bar.
    vi.setSystemTime(minutes.at(-1)!.ts - 30_000);
    loadKlineMock.mockImplementation(async (_asset, period) => (period === "minute" ? minutes : BARS).map((bar) => ({ ...bar })));
    const kept = keptChart();
    render(
      <CandleChartFactoryContext.Provider value={kept.factory}>
        <StockDetail stock={rowOf({ price: minutes.at(-1)!.close })} onClose={vi.fn()} onAskAi={vi.fn()} />
      </CandleChartFactoryContext.Provider>,
    );
    await flush(200);
    await setupUser().click(screen.getByRole("tab", { name: "分" }));
    for (let i = 0; i < 5; i++) await flush(100);
    return kept.chart();
  }

  it("a minute chart kept open has a bar in every minute's slot up to the clock's, across the lunch break", async () => {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(864);
    // Open at 11:28:30 with the bars up to 11:29, the minute under way.
    const minutes = sessionMinutes(120);
    vi.setSystemTime(at("11:28:30"));
    loadKlineMock.mockImplementation(async (_asset, period) => (period === "minute" ? minutes : BARS).map((bar) => ({ ...bar })));
    const kept = keptChart();
    const props = { onClose: vi.fn(), onAskAi: vi.fn() };
    const view = render(
      <CandleChartFactoryContext.Provider value={kept.factory}>
        <StockDetail {...props} stock={rowOf({ price: 52 })} />
      </CandleChartFactoryContext.Provider>,
    );
    await flush(200);
    await setupUser().click(screen.getByRole("tab", { name: "分" }));
    for (let i = 0; i < 5; i++) await flush(100);
    const loads = loadKlineMock.mock.calls.length;
    // Quotes in the minute under way, the next, the last of the morning and the first after lunch.
    for (const [clock, price, count, last] of [
      ["11:28:50", 52.1, 120, "11:29"],
      ["11:29:10", 52.2, 121, "11:30"],
      ["11:30:55", 52.3, 121, "11:30"],
      ["13:00:04", 52.4, 122, "13:01"],
      ["13:01:10", 52.5, 123, "13:02"],
    ] as const) {
      // Time passes, as it does for a watcher: the wall clock takes no step.
      await flush(at(clock) - Date.now());
      view.rerender(
        <CandleChartFactoryContext.Provider value={kept.factory}>
          <StockDetail {...props} stock={rowOf({ price, quoteCachedAt: new Date(at(clock)).toISOString() })} />
        </CandleChartFactoryContext.Provider>,
      );
      for (let i = 0; i < 2; i++) await flush(100);
      const held = kept.chart().dataCount();
      expect(held, `bars at ${clock}`).toBe(count);
      // Over the first bar, then over the last one.
      await hover(candlePlot().left + 1);
      await hover(candlePlot().left + (held - 0.5) * kept.chart().getBarSpace());
      expect(axisTexts().map((t) => t.text), `the crosshair over the last bar at ${clock}`).toContain(`2024-07-03 ${last}`);
      expect(tooltipValue("收 ")?.text, `the last bar's close at ${clock}`).toBe(price.toFixed(2));
    }
    // Each new minute was pushed as a live bar: the series was never loaded again.
    expect(loadKlineMock.mock.calls.length).toBe(loads);
  });

  it.each([
    ["the provider has its first minutes", 2, 2],
    ["the provider still has the day before", 0, 0],
  ])("a minute chart kept open from 14:59 to 09:31 of the next day shows that day only: %s", async (_when, newMinutes, shown) => {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(864);
    const yesterday = sessionMinutes(241);
    const today = sessionMinutes(newMinutes).map((bar) => ({ ...bar, ts: bar.ts + DAY }));
    vi.setSystemTime(at("14:59:30"));
    let served = yesterday;
    loadKlineMock.mockImplementation(async (_asset, period) => (period === "minute" ? served : BARS).map((bar) => ({ ...bar })));
    const kept = keptChart();
    const props = { onClose: vi.fn(), onAskAi: vi.fn() };
    const view = render(
      <CandleChartFactoryContext.Provider value={kept.factory}>
        <StockDetail {...props} stock={rowOf({ price: 52 })} />
      </CandleChartFactoryContext.Provider>,
    );
    await flush(200);
    await setupUser().click(screen.getByRole("tab", { name: "分" }));
    for (let i = 0; i < 5; i++) await flush(100);
    expect(kept.chart().dataCount()).toBe(241);

    served = [...yesterday, ...today];
    vi.setSystemTime(at("09:31:10") + DAY);
    view.rerender(
      <CandleChartFactoryContext.Provider value={kept.factory}>
        <StockDetail {...props} stock={rowOf({ price: 53.1, quoteCachedAt: new Date(at("09:31:10") + DAY).toISOString() })} />
      </CandleChartFactoryContext.Provider>,
    );
    for (let i = 0; i < 3; i++) await flush(100);
    expect(loadKlineMock.mock.calls.at(-1)![2]).toMatchObject({ force: true });
    expect(kept.chart().dataCount()).toBe(shown);
  });

  it("a day chart kept open into the next trading day ends on that day's bar", async () => {
    vi.setSystemTime(at("14:59:30"));
    loadKlineMock.mockImplementation(async () => BARS.map((bar) => ({ ...bar })));
    const kept = keptChart();
    const props = { onClose: vi.fn(), onAskAi: vi.fn() };
    const view = render(
      <CandleChartFactoryContext.Provider value={kept.factory}>
        <StockDetail {...props} stock={rowOf({ price: 104 })} />
      </CandleChartFactoryContext.Provider>,
    );
    for (let i = 0; i < 3; i++) await flush(100);
    const loads = loadKlineMock.mock.calls.length;
    // The night passes with the view open: both clocks move, so it is no step of the wall clock.
    const night = at("09:31:10") + DAY - Date.now();
    const monotonic = performance.now.bind(performance);
    vi.spyOn(performance, "now").mockImplementation(() => monotonic() + night);
    vi.setSystemTime(at("09:31:10") + DAY);
    view.rerender(
      <CandleChartFactoryContext.Provider value={kept.factory}>
        <StockDetail {...props} stock={rowOf({ price: 107.5, open: 106, high: 108, low: 105.5, quoteCachedAt: new Date(at("09:31:10") + DAY).toISOString() })} />
      </CandleChartFactoryContext.Provider>,
    );
    for (let i = 0; i < 3; i++) await flush(100);
    expect(kept.chart().dataCount()).toBe(BARS.length + 1);
    expect(loadKlineMock.mock.calls.length).toBe(loads);
    const plot = candlePlot();
    await hover(plot.left + plot.width - kept.chart().getBarSpace() / 2);
    expect(tooltipValue("开 ")?.text).toBe("106.00");
    expect(tooltipValue("收 ")?.text).toBe("107.50");
    expect(axisTexts().map((t) => t.text)).toContain("2024-07-04");
  });

  /** The texts painted on the time axis's canvases since the last clear. */
  function axisTexts() {
    const root = chartSurface();
    const axis = root.children[root.children.length - 1];
    return canvas.texts.filter((t) => axis.contains(t.canvas));
  }

  // The library centres each label on the x it is given: the slot under a
  // label is the one under its middle.
  it.each([
    ["09:45", 864, 16, ["10:00", "10:30", "11:00", "11:30", "13:30", "14:00", "14:30"]],
    ["09:45", 364, 16, ["10:30", "11:30", "14:00"]],
    ["11:00", 864, 91, ["10:00", "10:30", "11:00", "11:30", "13:30", "14:00", "14:30"]],
    ["11:00", 364, 91, ["10:30", "11:30", "14:00"]],
  ])("at %s in a %s px view each time label names its slot's session minute, whole", async (_now, width, count, expected) => {
    const chart = await openMinuteChart(width, count);
    canvas.clear();
    chart.resize();
    await flush(50);
    const plotWidth = candlePlot().width;
    const slot = chart.getBarSpace();
    const labels = axisTexts().map((t) => ({ text: t.text, slot: Math.round((t.x + t.maxWidth / 2) / slot - 0.5), left: t.x, right: t.x + t.maxWidth }));
    expect(labels.map((label) => label.text)).toEqual(expected);
    for (const label of labels) {
      expect(label.text, `the label over slot ${label.slot}`).toBe(slotClockText(label.slot));
      expect(label.left, `${label.text} cut at the left edge`).toBeGreaterThanOrEqual(0);
      expect(label.right, `${label.text} cut at the right edge of ${plotWidth} px`).toBeLessThanOrEqual(plotWidth);
    }
  });

  it("the crosshair names the slot's session minute, the tooltip the bar it shows", async () => {
    const chart = await openMinuteChart(864, 16);
    const slot = chart.getBarSpace();
    const left = candlePlot().left;
    // Over bar 5, then over the afternoon's slot 150, not drawn yet: the tooltip keeps the last bar.
    for (const [at, crosshair, title] of [
      [5, "2024-07-03 09:35", "2024-07-03 09:35"],
      [150, "2024-07-03 13:30", "2024-07-03 09:45"],
    ] as const) {
      await hover(left + (at + 0.5) * slot);
      expect(axisTexts().map((t) => t.text), `the crosshair over slot ${at}`).toContain(crosshair);
      const open = canvas.texts.findIndex((t) => t.text === "开 ");
      expect(canvas.texts[open - 1]?.text, `the tooltip over slot ${at}`).toBe(title);
    }
  });

  // WebKit stamps input events from the wall clock: after a forward step of it
  // every mouse event reads 0 for as long as the step, after a step back far ahead.
  it.each([
    ["forward", () => 0],
    ["back", () => performance.now() + 1_800_000],
  ])("after a step %s of the wall clock the crosshair and the tooltip follow the pointer", async (_step, stamp) => {
    const chart = await openMinuteChart(864, 16);
    const x = candlePlot().left + 5.5 * chart.getBarSpace();
    canvas.clear();
    for (const type of ["mouseenter", "mousemove"]) {
      const event = new MouseEvent(type, { clientX: x, clientY: 120, bubbles: type === "mousemove" });
      Object.defineProperty(event, "timeStamp", { value: stamp(), configurable: true });
      chartSurface().dispatchEvent(event);
    }
    await flush(40);
    expect(axisTexts().map((t) => t.text)).toContain("2024-07-03 09:35");
    const open = canvas.texts.findIndex((t) => t.text === "开 ");
    expect(canvas.texts[open - 1]?.text, "the tooltip's title").toBe("2024-07-03 09:35");
  });

  describe("kept open", () => {
    /** The view on the library's own chart, with a rerender that hands it a new row. */
    function keptOpen(fields: Record<string, unknown>) {
      const kept = keptChart();
      const props = { onClose: vi.fn(), onAskAi: vi.fn() };
      const tree = (more: Record<string, unknown>) => (
        <CandleChartFactoryContext.Provider value={kept.factory}>
          <StockDetail {...props} stock={rowOf({ ...fields, ...more })} />
        </CandleChartFactoryContext.Provider>
      );
      const view = render(tree({}));
      return { kept, quote: (more: Record<string, unknown>) => view.rerender(tree(more)) };
    }
    const taken = (instant: number) => ({ quoteCachedAt: new Date(instant).toISOString() });
    const header = () => [".stock-detail-price", ".stock-detail-change"].map((css) => document.querySelector(css)?.textContent);
    const cell = (label: string) =>
      [...document.querySelectorAll(".quote-metric")].find((node) => node.textContent?.startsWith(label))?.textContent?.slice(label.length);

    it("a minute chart asks for no frame while nothing changes: its last point stands still", async () => {
      await openMinuteChart(864, 16);
      await flush(500);
      const frames = vi.spyOn(window, "requestAnimationFrame");
      await flush(2000);
      expect(frames).not.toHaveBeenCalled();
    });

    it("the minutes it adds itself carry the day's volume since the minute began", async () => {
      vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(864);
      // Open at 09:45:20 with the provider's minutes up to 09:46, the minute under way at 1015 shares.
      const minutes = sessionMinutes(17);
      const finished = minutes.slice(0, -1).reduce((sum, bar) => sum + bar.volume, 0);
      vi.setSystemTime(at("09:45:20"));
      loadKlineMock.mockImplementation(async (_asset, period) => (period === "minute" ? minutes : BARS).map((bar) => ({ ...bar })));
      const view = keptOpen({ price: 52, ...taken(at("09:45:20")) });
      await flush(200);
      await setupUser().click(screen.getByRole("tab", { name: "分" }));
      for (let i = 0; i < 5; i++) await flush(100);
      const volumeOfLastBar = () => legendLines()[0];
      // Quotes with the day's totals: in the minute under way, then two in the next.
      for (const [clock, dayVolume, shown] of [
        ["09:45:40", finished + 2_200, "量 2200"],
        ["09:46:05", finished + 2_500, "量 300.00"],
        ["09:46:50", finished + 3_700, "量 1500"],
      ] as const) {
        await flush(at(clock) - Date.now());
        view.quote({ price: 52.2, volume: dayVolume, amount: dayVolume * 52, ...taken(at(clock)) });
        for (let i = 0; i < 2; i++) await flush(100);
        expect(volumeOfLastBar(), `the VOL legend at ${clock}`).toBe(shown);
      }
      expect(view.kept.chart().dataCount()).toBe(18);
    });

    it.each([
      ["09:29 to 09:31 of the same day", at("09:29:00"), at("09:31:00")],
      ["Friday 14:59 to Monday 09:31", Date.parse("2024-07-05T14:59:00+08:00"), Date.parse("2024-07-08T09:31:00+08:00")],
    ])("a step of the wall clock, %s: the day before's figures read -- at once, and the series is asked again", async (_name, from, to) => {
      vi.setSystemTime(from);
      keptOpen({ price: 104, ...taken(from - 20_000) });
      for (let i = 0; i < 3; i++) await flush(100);
      expect(header()).toEqual(["104.00", "+0.54%"]);
      expect(cell("今开")).toBe("139.00");
      const loads = loadKlineMock.mock.calls.length;
      // The wall clock alone moves, as it does when a laptop wakes.
      vi.setSystemTime(to);
      await flush(300);
      expect(header()).toEqual(["--", "--"]);
      expect(cell("今开")).toBe("--");
      expect(loadKlineMock.mock.calls.length).toBe(loads + 1);
      // Past the loader's spacing: the series shown is of the time before.
      expect(loadKlineMock.mock.calls.at(-1)![2]).toMatchObject({ force: true, expedite: true });
    });

    it.each(["周", "月"])("a %s chart reopened within the loader's five minutes shows the volume it showed, and goes on from there", async (tab) => {
      // The page's loader behind the view, answering with the provider's bars.
      const loader = createKlineLoader({ invoke: async () => BARS.map((bar) => ({ ...bar })), isDesktopShell: () => true, storage: () => undefined });
      loadKlineMock.mockImplementation(loader.loadKline);
      vi.mocked(keepShownKline).mockImplementation(loader.keepShown);
      vi.mocked(keptKlineLive).mockImplementation(loader.keptLive);
      const kept = keptChart();
      const props = { onClose: vi.fn(), onAskAi: vi.fn() };
      const tree = (clock: string, volume: number) => (
        <CandleChartFactoryContext.Provider value={kept.factory}>
          <StockDetail {...props} stock={rowOf({ price: 104, volume, amount: volume * 100, ...taken(at(clock)) })} />
        </CandleChartFactoryContext.Provider>
      );
      const openOn = async (clock: string, volume: number) => {
        await flush(at(clock) - Date.now());
        const view = render(tree(clock, volume));
        await flush(200);
        await setupUser().click(screen.getByRole("tab", { name: tab }));
        for (let i = 0; i < 5; i++) await flush(100);
        return view;
      };
      const quote = async (view: ReturnType<typeof render>, clock: string, volume: number) => {
        await flush(at(clock) - Date.now());
        view.rerender(tree(clock, volume));
        for (let i = 0; i < 2; i++) await flush(100);
      };
      const volumeOfLastBar = () => legendLines()[0];
      // The provider's bar of the period under way holds 1039 shares; two quotes add 34 to it.
      let view = await openOn("10:00:00", 1_000_000);
      await quote(view, "10:00:05", 1_000_000);
      await quote(view, "10:00:10", 1_000_034);
      expect(volumeOfLastBar()).toBe("量 1073");
      view.unmount();
      // Reopened while the day's totals moved on: what it showed, then the growth since its last quote.
      view = await openOn("10:00:20", 1_000_054);
      expect(volumeOfLastBar(), "right after the reopen").toBe("量 1073");
      await quote(view, "10:00:25", 1_000_074);
      expect(volumeOfLastBar(), "at the first quote after it").toBe("量 1113");
      view.unmount();
    });

    it("a step across the close gives the minute chart its closing minute; a step back shows every period's bars", async () => {
      vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(864);
      const wednesday = sessionMinutes(241);
      let served = wednesday.slice(0, 239);
      loadKlineMock.mockImplementation(async (_asset, period) => (period === "minute" ? served : BARS).map((bar) => ({ ...bar })));
      vi.setSystemTime(at("14:58:30"));
      const view = keptOpen({ price: 52, ...taken(at("14:58:30")) });
      await flush(200);
      await setupUser().click(screen.getByRole("tab", { name: "分" }));
      for (let i = 0; i < 5; i++) await flush(100);
      expect(view.kept.chart().dataCount()).toBe(239);

      served = wednesday;
      vi.setSystemTime(at("15:05:00"));
      await flush(1100);
      for (let i = 0; i < 3; i++) await flush(100);
      expect(view.kept.chart().dataCount()).toBe(241);
      await hover(candlePlot().left + 240.5 * view.kept.chart().getBarSpace());
      expect(tooltipValue("收 ")?.text).toBe(wednesday[240].close.toFixed(2));

      // Into Thursday's session, whose first minutes the provider has; then back to Wednesday.
      served = [...wednesday, ...sessionMinutes(3).map((bar) => ({ ...bar, ts: bar.ts + DAY }))];
      vi.setSystemTime(at("09:32:10") + DAY);
      await flush(1100);
      for (let i = 0; i < 3; i++) await flush(100);
      expect(view.kept.chart().dataCount()).toBe(3);
      served = wednesday.slice(0, 60);
      vi.setSystemTime(at("10:29:40"));
      await flush(1100);
      for (let i = 0; i < 3; i++) await flush(100);
      await setupUser().click(screen.getByRole("tab", { name: "日" }));
      for (let i = 0; i < 3; i++) await flush(100);
      await setupUser().click(screen.getByRole("tab", { name: "分" }));
      for (let i = 0; i < 3; i++) await flush(100);
      expect(view.kept.chart().dataCount()).toBe(60);
      expect(document.querySelector(".stock-detail-error")).toBeNull();
    });
  });
});
