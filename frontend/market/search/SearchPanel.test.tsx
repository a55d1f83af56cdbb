import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../gateway", () => ({ marketGateway: { searchStocks: vi.fn(), fetchQuotes: vi.fn() }, latestQuoteCopies: vi.fn() }));
vi.mock("../klineLoader", () => ({ loadKline: vi.fn() }));

import { normalizeAssetKey, type AssetKey } from "../assets";
import { latestQuoteCopies, marketGateway } from "../gateway";
import { loadKline, type KlineBar } from "../klineLoader";
import type { SearchResult } from "../quoteTypes";
import { ashare, quoteOf } from "../testSupport";
import { setMarketUsageTracker } from "../usage";
import { SearchPanel, mergeByAssetId } from "./SearchPanel";
import { loadSparkline, sparklinePoints } from "./sparkline";
import { setupUser } from "../../shell/testing/user";

const search = vi.mocked(marketGateway.searchStocks);
const quotes = vi.mocked(marketGateway.fetchQuotes);
const kline = vi.mocked(loadKline);
const copies = vi.mocked(latestQuoteCopies);

function result(asset: AssetKey, name: string): SearchResult {
  return { ...asset, code: asset.symbol, name };
}

const MAOTAI = result(ashare("600519"), "贵州茅台");
const PINGAN = result(ashare("000001"), "平安银行");
const AAPL = normalizeAssetKey({ market: "us", symbol: "AAPL", instrumentType: "stock", providerIds: { eastmoney: "105.AAPL" } })!;

function bars(closes: number[]): KlineBar[] {
  return closes.map((close, i) => ({ ts: i + 1, open: close, high: close, low: close, close, volume: 1, amount: 1 }));
}

let tracked: Array<[string, unknown]>;

function mount(hasStock: (r: SearchResult) => boolean = () => false) {
  const props = { onClose: vi.fn(), onAdd: vi.fn(), onRemove: vi.fn(), hasStock };
  render(<SearchPanel {...props} />);
  return { ...props, input: screen.getByPlaceholderText("代码 / 名称 / 拼音首字母") as HTMLInputElement };
}

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const searchesFor = () => search.mock.calls.filter(([q]) => q !== "__warm__").map(([q]) => q);

beforeEach(() => {
  vi.useFakeTimers();
  tracked = [];
  setMarketUsageTracker((name, properties) => tracked.push([name, properties]));
  search.mockReset();
  search.mockResolvedValue([MAOTAI]);
  quotes.mockReset();
  quotes.mockResolvedValue([quoteOf(ashare("600519"), { price: 1510.5, changePercent: 0.67 })]);
  kline.mockReset();
  kline.mockResolvedValue(bars([1, 2, 3]));
  copies.mockReset();
  copies.mockReturnValue(new Map());
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  setMarketUsageTracker(null);
  vi.useRealTimers();
});

describe("SearchPanel", () => {
  it("shows the page's latest quote copies at once while the paced fetch waits, then the fetched quotes", async () => {
    copies.mockReturnValue(new Map([["sh:600519", quoteOf(ashare("600519"), { price: 1500, changePercent: -0.5, isStale: true })]]));
    let answer!: (value: ReturnType<typeof quoteOf>[]) => void;
    quotes.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const { input } = mount();
    fireEvent.change(input, { target: { value: "600519" } });
    await flush(150);
    const price = () => document.querySelector(".search-result-price")!.textContent;
    const change = () => document.querySelector(".search-result-change")!.textContent;
    expect([price(), change()]).toEqual(["1500.00", "-0.50%"]);
    expect(copies).toHaveBeenCalledWith([MAOTAI]);
    await act(async () => answer([quoteOf(ashare("600519"), { price: 1510.5, changePercent: 0.67 })]));
    expect([price(), change()]).toEqual(["1510.50", "+0.67%"]);
  });

  it("warms up, focuses, debounces 60 then 600 into one search, and lists the result with quote and curve", async () => {
    const { input } = mount();
    expect(search).toHaveBeenCalledWith("__warm__", { limit: 1 });
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "60" } });
    await flush(100);
    fireEvent.change(input, { target: { value: " 600519 " } });
    expect(screen.getByText("搜索中...")).toBeTruthy();
    await flush(150);
    expect(searchesFor()).toEqual(["600519"]);
    expect(search).toHaveBeenLastCalledWith("600519", { limit: 10 });
    expect(screen.getByText("贵州茅台")).toBeTruthy();
    expect(screen.getByText("SH 600519")).toBeTruthy();
    expect(document.querySelector(".search-result-price")!.className).toBe("search-result-price is-up");
    expect(screen.getByText("+0.67%")).toBeTruthy();
    expect(document.querySelector(".search-result-sparkline-svg polyline")!.getAttribute("stroke")).toBe("#FF5261");
    expect(tracked).toContainEqual(["search_query", { query_len: 6, has_result: true }]);
  });

  it("acts on committed text only: a composing word changes nothing, its commit searches once", async () => {
    const { input } = mount();
    // As the engine delivers a composition: input events that say it is still
    // open, the committed word inserted while it still counts as open, then its end.
    const compose = (value: string) => fireEvent.input(input, { target: { value }, isComposing: true });
    const results = () => [...document.querySelectorAll(".search-result-name")].map((n) => n.textContent);
    const hint = () => document.querySelector(".search-hint")?.textContent ?? null;

    fireEvent.change(input, { target: { value: "600519" } });
    await flush(150);
    expect(results()).toEqual(["贵州茅台"]);
    // Composing after committed text: its results stay, nothing is sent.
    fireEvent.compositionStart(input);
    for (const value of ["600519m", "600519ma", "600519mao"]) {
      compose(value);
      await flush(200);
    }
    expect([input.value, results(), hint()]).toEqual(["600519mao", ["贵州茅台"], null]);
    // Composing into an empty field: the empty field's hint stays.
    fireEvent.compositionEnd(input, { data: "" });
    fireEvent.change(input, { target: { value: "" } });
    fireEvent.compositionStart(input);
    for (const value of ["m", "ma", "mao", "mao t", "mao ta", "mao tai", "茅台"]) {
      compose(value);
      await flush(200);
    }
    expect([input.value, hint()]).toEqual(["茅台", "输入代码、名称或拼音首字母搜索"]);
    expect(searchesFor()).toEqual(["600519"]);
    fireEvent.compositionEnd(input, { data: "茅台" });
    expect(hint()).toBe("搜索中...");
    await flush(150);
    expect(searchesFor()).toEqual(["600519", "茅台"]);
    expect(results()).toEqual(["贵州茅台"]);
  });

  it("a stray composition end, committing nothing new, neither voids nor repeats the search", async () => {
    const { input } = mount();
    let answer!: (results: SearchResult[]) => void;
    search.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    fireEvent.change(input, { target: { value: "600519" } });
    await flush(100);
    // While the debounce runs, and again while the search is answering.
    fireEvent.compositionEnd(input);
    await flush(150);
    fireEvent.compositionEnd(input);
    await act(async () => answer([MAOTAI]));
    await flush(150);
    expect(searchesFor()).toEqual(["600519"]);
    expect(screen.queryByText("搜索中...")).toBeNull();
    expect(screen.getByText("贵州茅台")).toBeTruthy();
  });

  it("typed keys show 搜索中... until the search has answered; 未找到匹配的股票 only after an empty answer", async () => {
    const { input } = mount();
    const user = setupUser();
    // Every text the hint held, even for one render.
    const shown: string[] = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        if (record.type === "characterData" && record.oldValue) shown.push(record.oldValue);
        record.removedNodes.forEach((node) => shown.push(node.textContent ?? ""));
      }
    });
    observer.observe(document.querySelector(".search-results")!, {
      subtree: true,
      childList: true,
      characterData: true,
      characterDataOldValue: true,
    });
    const hint = () => document.querySelector(".search-hint")?.textContent;
    search.mockResolvedValue([]);
    for (const query of ["zz", "qq"]) {
      await user.type(input, query);
      await act(async () => undefined);
      expect(shown).not.toContain("未找到匹配的股票");
      expect(hint()).toBe("搜索中...");
      await flush(150);
      expect(hint()).toBe("未找到匹配的股票");
      await user.clear(input);
      await act(async () => undefined);
      expect(hint()).toBe("输入代码、名称或拼音首字母搜索");
      shown.length = 0;
    }
    observer.disconnect();
    expect(searchesFor()).toEqual(["zz", "qq"]);
  });

  it("a blank query shows the hint without a search; Escape and 取消 close", async () => {
    const { input, onClose } = mount();
    fireEvent.change(input, { target: { value: "   " } });
    await flush(300);
    expect(searchesFor()).toEqual([]);
    expect(screen.getByText("输入代码、名称或拼音首字母搜索")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByText("取消"));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("drops a late answer of an earlier query", async () => {
    let answerFirst: (r: SearchResult[]) => void = () => {};
    search.mockImplementationOnce(async () => []);
    search.mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)));
    search.mockResolvedValueOnce([PINGAN]);
    const { input } = mount();
    fireEvent.change(input, { target: { value: "6005" } });
    await flush(150);
    fireEvent.change(input, { target: { value: "000001" } });
    await flush(150);
    answerFirst([MAOTAI]);
    await flush();
    expect(screen.queryByText("贵州茅台")).toBeNull();
    expect(screen.getByText("平安银行")).toBeTruthy();
  });

  it("a failed search shows the network message, warns and reports no result; a 250-character query counts 200", async () => {
    search.mockImplementation(async (q) => {
      if (q === "__warm__") throw new Error("warm-up refused");
      throw new Error("offline");
    });
    const { input } = mount();
    fireEvent.change(input, { target: { value: "x".repeat(250) } });
    await flush(150);
    expect(screen.getByText("搜索失败，请检查网络")).toBeTruthy();
    expect(console.warn).toHaveBeenCalledWith("[SearchPanel] 搜索失败", expect.any(Error));
    expect(tracked).toEqual([["search_query", { query_len: 200, has_result: false }]]);
  });

  it("shows +0.00% without colour for no change, toggles add and remove, and caps the reported rank at 99", async () => {
    const many = Array.from({ length: 120 }, (_, i) => result(ashare(String(600000 + i)), `S${i}`));
    search.mockResolvedValue(many);
    quotes.mockResolvedValue([quoteOf(ashare("600000"), { changePercent: 0, price: 10 })]);
    kline.mockResolvedValue([]);
    const { input, onAdd, onRemove } = mount((r) => r.code === "600001");
    fireEvent.change(input, { target: { value: "60" } });
    await flush(150);
    const rows = document.querySelectorAll(".search-result-row");
    expect(rows).toHaveLength(120);
    expect(rows[0].querySelector(".search-result-change")!.textContent).toBe("+0.00%");
    expect(rows[0].querySelector(".search-result-change")!.className).toBe("search-result-change");
    expect(rows[1].querySelector(".search-result-price")!.textContent).toBe("—");
    const removeButton = rows[1].querySelector<HTMLButtonElement>(".search-add-btn")!;
    expect([removeButton.className, removeButton.title, removeButton.textContent]).toEqual(["search-add-btn added", "移除自选", "−"]);
    fireEvent.click(removeButton);
    expect(onRemove).toHaveBeenCalledWith("sh:600001");
    fireEvent.click(rows[119].querySelector(".search-add-btn")!);
    expect(onAdd).toHaveBeenCalledWith(many[119]);
    expect(tracked).toContainEqual(["search_result_click", { rank: 99, market: "sh", code: "600119" }]);
  });

  it("loads curves with at most four at once", async () => {
    const six = Array.from({ length: 6 }, (_, i) => result(ashare(String(600100 + i)), `S${i}`));
    search.mockResolvedValue(six);
    let running = 0;
    let peak = 0;
    kline.mockImplementation(async () => {
      running += 1;
      peak = Math.max(peak, running);
      await new Promise((resolve) => setTimeout(resolve, 10));
      running -= 1;
      return bars([1, 2]);
    });
    const { input } = mount();
    fireEvent.change(input, { target: { value: "6001" } });
    await flush(150);
    await flush(100);
    expect(peak).toBe(4);
    expect(document.querySelectorAll(".search-result-sparkline-svg")).toHaveLength(6);
  });
});

describe("search helpers", () => {
  it("merges duplicates keeping the first place and the last data", () => {
    expect(mergeByAssetId([MAOTAI, PINGAN, { ...MAOTAI, name: "茅台新" }])).toEqual([{ ...MAOTAI, name: "茅台新" }, PINGAN]);
  });

  it("falls back from refused minute bars to the last 30 day closes; one usable close gives nothing", async () => {
    const load = vi.fn(async (_asset: unknown, period: string) => {
      if (period === "minute") throw new Error("美股分时暂无可靠免费双源，首期不支持");
      return bars(Array.from({ length: 40 }, (_, i) => i));
    });
    expect(await loadSparkline(AAPL, () => true, load)).toEqual(Array.from({ length: 30 }, (_, i) => i + 10));
    const single = vi.fn(async (_a: unknown, period: string) => (period === "minute" ? [] : bars([5])));
    expect(await loadSparkline(AAPL, () => true, single)).toBeNull();
    expect(await loadSparkline(AAPL, () => false, load)).toBeNull();
  });

  it("draws a flat series at mid-height and scales others to the box", () => {
    expect(sparklinePoints([3, 3, 3])).toBe("0,12 32,12 64,12");
    expect(sparklinePoints([1, 3, 2])).toBe("0,24 32,0 64,12");
  });
});
