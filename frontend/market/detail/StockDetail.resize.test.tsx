// Window resizes through compact mode and back, on the real chart library.
// The page's resize observers, animation frames and next task are driven by
// hand, so each order in which a browser may run them is tried: on a busy
// machine a frame can come before the task that commits the switch.

import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../klineLoader", async (original) => ({ ...(await original<typeof import("../klineLoader")>()), loadKline: vi.fn() }));
vi.mock("../similar/historicalNews", () => ({ loadHistoricalNews: vi.fn(async () => []) }));

import { loadKline, type KlineBar } from "../klineLoader";
import { ashare } from "../testSupport";
import { makeRow } from "../watchlist";
import { recordCanvas } from "../../testing/canvasRecorder";
import { expectEveryBarDrawnFromTheLeft, keptChart } from "../../testing/minutePlot";
import { CandleChartFactoryContext, StockDetail } from "./StockDetail";

const DAY = 86_400_000;
const BARS: KlineBar[] = Array.from({ length: 40 }, (_, i) => {
  const close = 100 + i * 0.1 + (i % 2 === 0 ? 0 : 3);
  return { ts: Date.parse("2024-05-01T07:00:00Z") + i * DAY, open: close, high: close + 1, low: close - 1, close, volume: 1000 + i, amount: 5000 };
});

// jsdom lays nothing out. The view is the window; header and toolbar take 66 px
// and the quote metrics 60 px, the rest is the chart stage with the chart in it.
const windowSize = { width: 800, height: 640 };
const HEADER_AND_TOOLBAR = 66;
const METRICS = 60;

function stageHeight(): number {
  return windowSize.height - HEADER_AND_TOOLBAR - (document.querySelector(".quote-metrics") ? METRICS : 0);
}

function inChart(element: HTMLElement): boolean {
  return element.classList.contains("stock-detail-stage") || element.classList.contains("stock-detail-chart") || element.parentElement?.classList.contains("stock-detail-chart") === true;
}

// Resize observers fire when the test says so; animation frames run when it says so.
const observers = new Set<{ callback: ResizeObserverCallback; targets: Element[]; self: ResizeObserver }>();
let frames = new Map<number, FrameRequestCallback>();
let frameId = 0;

function observe() {
  for (const o of [...observers]) {
    if (o.targets.length > 0) o.callback(o.targets.map((target) => ({ target }) as ResizeObserverEntry), o.self);
  }
}

async function microtasks() {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

async function frame() {
  const due = frames;
  frames = new Map();
  for (const run of due.values()) {
    run(performance.now());
    await microtasks();
  }
}

async function nextTask() {
  await new Promise((resolve) => setTimeout(resolve, 0));
  await microtasks();
}

async function settle() {
  for (let i = 0; i < 6; i++) {
    await nextTask();
    await frame();
    observe();
  }
}

type Order = "frame" | "task";

async function resizeWindow(width: number, height: number, first: Order) {
  windowSize.width = width;
  windowSize.height = height;
  observe();
  if (first === "frame") await frame();
  await nextTask();
  await frame();
  await settle();
}

/** Heights of what the library stacks in its element: panes and separators, top down. */
function paneHeights(): string[] {
  return [...document.querySelector(".stock-detail-chart > div")!.children].map((child) => (child as HTMLElement).style.height);
}

function subPaneHasCanvas(): boolean {
  const children = document.querySelector(".stock-detail-chart > div")!.children;
  return children.length === 4 && children[2].querySelector("canvas") !== null;
}

function subRowTop(): string {
  return document.querySelector<HTMLElement>(".stock-detail-stage")!.style.getPropertyValue("--stock-detail-sub-top");
}

const reactActEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };

beforeEach(() => {
  // The page's own scheduling is under test: React runs its work as in a browser.
  reactActEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
  recordCanvas();
  observers.clear();
  frames = new Map();
  vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => {
    frames.set(++frameId, run);
    return frameId;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
  vi.stubGlobal(
    "ResizeObserver",
    class {
      private entry: { callback: ResizeObserverCallback; targets: Element[]; self: ResizeObserver };
      constructor(callback: ResizeObserverCallback) {
        this.entry = { callback, targets: [], self: this as unknown as ResizeObserver };
        observers.add(this.entry);
      }
      observe(target: Element) {
        this.entry.targets.push(target);
      }
      unobserve() {}
      disconnect() {
        observers.delete(this.entry);
      }
    },
  );
  // Switches without the fade, so only the order of frames and tasks matters.
  vi.stubGlobal("matchMedia", () => ({ matches: true, addListener() {}, removeListener() {} }));
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(() => windowSize.width);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    if (this.classList.contains("stock-detail")) return windowSize.height;
    if (inChart(this)) return stageHeight();
    return Number.parseFloat(this.style.height) || 0;
  });
  vi.mocked(loadKline).mockReset();
  vi.mocked(loadKline).mockImplementation(async () => BARS.map((bar) => ({ ...bar })));
  windowSize.width = 800;
  windowSize.height = 640;
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  reactActEnvironment.IS_REACT_ACT_ENVIRONMENT = true;
});

describe("StockDetail through compact size and back", () => {
  it.each<[string, Order]>([
    ["a frame before the next task", "frame"],
    ["the next task before a frame", "task"],
  ])("keeps the chart whole with %s", async (_name, first) => {
    const user = userEvent.setup();
    render(
      <StockDetail
        stock={makeRow(ashare("600519"), { name: "贵州茅台", price: 139.75, changePercent: 0.54, quoteCachedAt: "2024-05-31T06:00:00.000Z" } as Parameters<typeof makeRow>[1])}
        onClose={() => {}}
        onAskAi={() => {}}
      />,
    );
    await settle();
    // 514 px of stage: a 20 px time axis and a separator leave 493 px, 30 % of it for the sub pane.
    expect(paneHeights()).toEqual(["346px", "1px", "147px", "20px"]);

    await resizeWindow(400, 280, first);
    expect(document.querySelector(".stock-detail.is-compact")).not.toBeNull();
    // Compact: no sub pane, and the candle pane takes the stage less the time axis.
    expect(paneHeights()).toEqual(["194px", "20px"]);

    await resizeWindow(800, 640, first);
    expect(document.querySelector(".stock-detail.is-compact")).toBeNull();
    expect(paneHeights()).toEqual(["346px", "1px", "147px", "20px"]);
    expect(subPaneHasCanvas()).toBe(true);
    expect(subRowTop()).toBe("347px");

    await user.click(screen.getByRole("tab", { name: "周" }));
    await settle();
    expect(vi.mocked(loadKline).mock.calls.at(-1)![1]).toBe("week");
    await user.click(screen.getByRole("spinbutton", { name: "副图指标" }));
    await settle();
    expect(document.querySelector(".sub-legend-title")?.textContent).toBe("MACD(12,26,9)");
    expect(paneHeights()).toEqual(["346px", "1px", "147px", "20px"]);
    expect(subPaneHasCanvas()).toBe(true);
    expect(subRowTop()).toBe("347px");
  });

  it("keeps every bar of the minute chart drawn from the plot's left edge through compact size and back", async () => {
    // 09:45 in the session: 16 bars held, the last one live.
    vi.useFakeTimers({ toFake: ["Date"], now: new Date("2024-07-03T09:45:00+08:00") });
    const open = Date.parse("2024-07-03T09:30:00+08:00");
    const minutes: KlineBar[] = Array.from({ length: 16 }, (_, i) => ({ ts: open + i * 60_000, open: 52, high: 52.2, low: 51.9, close: 52 + (i % 4) * 0.05, volume: 900 + i, amount: 4000 }));
    vi.mocked(loadKline).mockImplementation(async (_asset, period) => (period === "minute" ? minutes : BARS).map((bar) => ({ ...bar })));
    const row = (price: number) =>
      makeRow(ashare("601318"), { name: "中国平安", price, changePercent: 0.3, quoteCachedAt: "2024-07-03T01:45:00.000Z" } as Parameters<typeof makeRow>[1]);
    const kept = keptChart();
    const detail = (price: number) => (
      <CandleChartFactoryContext.Provider value={kept.factory}>
        <StockDetail stock={row(price)} onClose={() => {}} onAskAi={() => {}} />
      </CandleChartFactoryContext.Provider>
    );
    const user = userEvent.setup();
    const view = render(detail(52.15));
    await settle();
    await user.click(screen.getByRole("tab", { name: "分" }));
    await settle();
    expectEveryBarDrawnFromTheLeft(kept.chart(), minutes);

    await resizeWindow(400, 280, "task");
    expect(document.querySelector(".stock-detail.is-compact")).not.toBeNull();
    expectEveryBarDrawnFromTheLeft(kept.chart(), minutes);

    await resizeWindow(900, 650, "frame");
    expect(document.querySelector(".stock-detail.is-compact")).toBeNull();
    expectEveryBarDrawnFromTheLeft(kept.chart(), minutes);

    // Narrower without leaving the mode: the library lays the new plot out after the view's fit.
    await resizeWindow(640, 650, "task");
    expectEveryBarDrawnFromTheLeft(kept.chart(), minutes);

    view.rerender(detail(52.4));
    await settle();
    expectEveryBarDrawnFromTheLeft(kept.chart(), minutes);
    vi.useRealTimers();
  });
});
