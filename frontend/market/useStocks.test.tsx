import { act, renderHook } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SourceError, normalizeAssetKey, toAssetId, type AssetKey } from "./assets";
import type { AssetQuote } from "./quoteTypes";
import type { FlagReader } from "./shellServices";
import { ashare, endWatchlistTest, fakeGateway, flush, quoteOf, startWatchlistTest, type MemoryStorage } from "./testSupport";
import { useStocks, type UseStocksDeps } from "./useStocks";

function flags(hkUs: boolean): FlagReader {
  return { isEnabled: (key, d = false) => (key === "features.hkUsQuotes.enabled" ? hkUs : d), getValue: (_k, d) => d };
}

const US = normalizeAssetKey({ market: "us", symbol: "AAPL", instrumentType: "stock", providerIds: { eastmoney: "105.AAPL" } })!;

let storage: MemoryStorage;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  // Wednesday 2024-07-03, 12:00 in Shanghai: lunch, so the poll waits 30 s.
  ({ storage, warn } = startWatchlistTest(new Date("2024-07-03T12:00:00+08:00")));
});

afterEach(endWatchlistTest);

function mount(deps: UseStocksDeps, identity: { userId: string | null; token: string | null; loading: boolean } = { userId: null, token: null, loading: false }) {
  return renderHook((props: typeof identity) => useStocks(props.userId, props.token, props.loading, deps), { initialProps: identity });
}

function stored(key = "tavelund_watchlist") {
  const text = storage.map.get(key);
  return text === undefined ? undefined : JSON.parse(text);
}

describe("useStocks signed out", () => {
  it("reads plain stored codes as named rows, writes their order back, then takes quotes", async () => {
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519", "000001"]));
    let release: () => void = () => {};
    const { gateway, fetchQuotes } = fakeGateway(
      (assets) => new Promise((resolve) => (release = () => resolve(assets.map((asset) => quoteOf(asset, { name: asset.symbol === "600519" ? "贵州茅台" : "平安银行" }))))),
    );
    const { result } = mount({ gateway });
    expect(result.current.stocks.map((row) => [row.assetId, row.name, row.price, row.quoteLoading])).toEqual([
      ["sh:600519", "贵州茅台", 1688, true],
      ["sz:000001", "平安银行", 11.85, true],
    ]);
    expect(stored().map((entry: { order: number }) => entry.order)).toEqual([0, 1]);
    expect(result.current.loading).toBe(true);
    expect(result.current.usingMock).toBe(true);
    expect(fetchQuotes).toHaveBeenCalledWith([ashare("000001"), ashare("600519")].sort((a, b) => toAssetId(a).localeCompare(toAssetId(b))), { refetchSpacingMs: 5000 });

    await act(async () => release());
    expect(result.current.loading).toBe(false);
    expect(result.current.usingMock).toBe(false);
    expect(result.current.stocks[0]).toMatchObject({ price: 10, changePercent: 5, quoteLoading: false });
    expect(stored()[0]).toMatchObject({ assetId: "sh:600519", price: 10, quoteCachedAt: new Date().toISOString() });
  });

  it("never overwrites a malformed archive, through refreshes and changes", async () => {
    const text = JSON.stringify(["600519", { market: "sh", symbol: "600036", code: "600037" }]);
    storage.map.set("tavelund_watchlist", text);
    const { gateway } = fakeGateway();
    const { result } = mount({ gateway });
    expect(result.current.stocks).toHaveLength(10);
    expect(result.current.stocks[0].name).toBe("贵州茅台");
    await flush();
    act(() => {
      expect(result.current.addStock("601888")).toBe(true);
      result.current.togglePin("sh:601888");
      result.current.removeStock("600519");
    });
    await flush(60_000);
    expect(storage.map.get("tavelund_watchlist")).toBe(text);
    expect(storage.writes.filter((key) => key === "tavelund_watchlist")).toEqual([]);
  });

  it("shows the defaults from an unreadable storage and never writes them", async () => {
    storage.failReads = true;
    const { gateway } = fakeGateway();
    const { result } = mount({ gateway });
    await flush();
    expect(result.current.stocks).toHaveLength(10);
    expect(storage.writes).toEqual([]);
  });

  it("writes the defaults of a missing watchlist on the first successful refresh", async () => {
    const { gateway } = fakeGateway();
    mount({ gateway });
    expect(storage.map.has("tavelund_watchlist")).toBe(false);
    await flush();
    expect(stored()).toHaveLength(10);
  });

  it("merges 9 of 10 quotes and flags the rest as not fresh; keeps rows and logs on failure", async () => {
    const { gateway, fetchQuotes } = fakeGateway(async (assets) => assets.slice(1).map((asset) => quoteOf(asset)));
    const { result } = mount({ gateway });
    await flush();
    expect(result.current.stocks.filter((row) => row.price === 10)).toHaveLength(9);
    expect(result.current.usingMock).toBe(true);

    fetchQuotes.mockImplementation(async () => {
      throw new SourceError("ALL_SOURCES_FAILED", "market", "all market quote batches failed and no usable cache was found");
    });
    await act(async () => result.current.refresh());
    expect(result.current.stocks).toHaveLength(10);
    expect(warn).toHaveBeenCalledWith("[useStocks] 行情拉取失败 code=ALL_SOURCES_FAILED source=market: all market quote batches failed and no usable cache was found");

    fetchQuotes.mockImplementation(async (assets) => (assets as AssetKey[]).map((asset) => quoteOf(asset, { isStale: true, source: "cache" })));
    await act(async () => result.current.refresh());
    expect(result.current.usingMock).toBe(true);
  });

  it("stops the shimmer of an added row once its quote request fails, and keeps it unquoted", async () => {
    const { gateway, fetchQuotes } = fakeGateway();
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519"]));
    const { result } = mount({ gateway });
    await flush();
    fetchQuotes.mockImplementation(async () => {
      throw new SourceError("ALL_SOURCES_FAILED", "market", "all market quote batches failed and no usable cache was found");
    });
    act(() => {
      expect(result.current.addStock("000001", { name: "平安", source: "search" })).toBe(true);
    });
    expect(result.current.stocks.find((row) => row.assetId === "sz:000001")?.quoteLoading).toBe(true);
    await flush();
    const added = result.current.stocks.find((row) => row.assetId === "sz:000001");
    expect(added?.quoteLoading).toBe(false);
    expect(added?.quoteCachedAt ?? null).toBeNull();
    expect(result.current.stocks.find((row) => row.assetId === "sh:600519")).toMatchObject({ price: 10 });
  });

  it("stops the shimmer of an unanswered row beside rows that carried a stored quote", async () => {
    storage.map.set(
      "tavelund_watchlist",
      JSON.stringify([
        { ...ashare("600519"), name: "贵州茅台", price: 12, changePercent: 1, quoteCachedAt: "2024-07-03T03:00:00.000Z", order: 0 },
        { ...ashare("000001"), name: "平安银行", order: 1 },
      ]),
    );
    const { gateway } = fakeGateway(async (assets) => assets.filter((asset) => asset.symbol === "600519").map((asset) => quoteOf(asset)));
    const { result } = mount({ gateway });
    expect(result.current.stocks.map((row) => [row.assetId, row.quoteLoading])).toEqual([
      ["sh:600519", false],
      ["sz:000001", true],
    ]);
    await flush();
    const unanswered = result.current.stocks.find((row) => row.assetId === "sz:000001");
    expect(unanswered?.quoteLoading).toBe(false);
    expect(unanswered?.quoteCachedAt ?? null).toBeNull();
    expect(result.current.stocks.find((row) => row.assetId === "sh:600519")).toMatchObject({ price: 10 });
  });

  it("drops a refresh that answers after a row was added", async () => {
    const pending: Array<(quotes: AssetQuote[]) => void> = [];
    const { gateway } = fakeGateway((assets) => new Promise((resolve) => pending.push(() => resolve(assets.map((asset) => quoteOf(asset, { price: 77 }))))));
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519"]));
    const { result } = mount({ gateway });
    act(() => {
      result.current.addStock("000001", { name: "平安", source: "search" });
    });
    expect(result.current.stocks.map((row) => row.assetId)).toEqual(["sz:000001", "sh:600519"]);
    await act(async () => pending[0]([]));
    expect(result.current.stocks.every((row) => row.price !== 77)).toBe(true);
    await act(async () => pending[1]([]));
    expect(result.current.stocks.every((row) => row.price === 77)).toBe(true);
  });

  it("drops a refresh whose row set changed and changed back while it ran", async () => {
    const pending: Array<(quotes: AssetQuote[]) => void> = [];
    const { gateway } = fakeGateway((assets) => new Promise((resolve) => pending.push(() => resolve(assets.map((asset) => quoteOf(asset, { price: 77 }))))));
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519", "000001"]));
    const { result } = mount({ gateway });
    expect(pending).toHaveLength(1);
    act(() => {
      result.current.removeStock("000001");
    });
    act(() => {
      expect(result.current.addStock("000001", { name: "平安", source: "search" })).toBe(true);
    });
    expect(new Set(result.current.stocks.map((row) => row.assetId))).toEqual(new Set(["sh:600519", "sz:000001"]));
    // Same asset ids as when it started, but not the same list.
    await act(async () => pending[0]([]));
    expect(result.current.stocks.some((row) => row.price === 77)).toBe(false);
    await act(async () => pending[pending.length - 1]([]));
    expect(result.current.stocks.every((row) => row.price === 77)).toBe(true);
  });

  it("polls 30 s after each settled refresh outside the session and 3 s while a row's market trades", async () => {
    const { gateway, fetchQuotes } = fakeGateway();
    mount({ gateway });
    await flush();
    expect(fetchQuotes).toHaveBeenCalledTimes(1);
    await flush(29_999);
    expect(fetchQuotes).toHaveBeenCalledTimes(1);
    await flush(1);
    expect(fetchQuotes).toHaveBeenCalledTimes(2);
    vi.setSystemTime(new Date("2024-07-03T13:30:00+08:00"));
    await flush(30_000);
    expect(fetchQuotes).toHaveBeenCalledTimes(3);
    await flush(3_000);
    expect(fetchQuotes).toHaveBeenCalledTimes(4);
  });

  it("a round finds a step of the wall clock and asks past the spacing; a fetch sent before the step is stamped with its ask", async () => {
    vi.setSystemTime(new Date("2024-07-03T10:00:00+08:00"));
    const answers: (() => void)[] = [];
    let price = 10;
    const { gateway, fetchQuotes } = fakeGateway(
      (assets) => new Promise((resolve) => answers.push(() => resolve(assets.map((asset) => quoteOf(asset, { price: (price += 1) }))))),
    );
    const { result } = mount({ gateway });
    await flush();
    answers.shift()!();
    await flush(3_000);
    expect(fetchQuotes).toHaveBeenCalledTimes(2);
    const asked = new Date().toISOString();
    // A night passes in a moment, as when a laptop wakes, while that fetch is out.
    vi.setSystemTime(new Date("2024-07-04T09:35:00+08:00"));
    answers.shift()!();
    await flush();
    expect(result.current.stocks[0].quoteCachedAt).toBe(asked);
    expect((fetchQuotes.mock.calls.at(-1) as unknown[])[1]).toEqual({ refetchSpacingMs: 5000 });
    await flush(3_000);
    expect(fetchQuotes).toHaveBeenCalledTimes(3);
    expect((fetchQuotes.mock.calls.at(-1) as unknown[])[1]).toEqual({ refetchSpacingMs: 5000, expedite: true });
    answers.shift()!();
    await flush();
    expect(result.current.stocks[0].quoteCachedAt).toBe("2024-07-04T01:35:03.000Z");
  });

  it("applies changes with analytics and records nothing for a duplicate add", async () => {
    const analytics = { trackWatchlistAdd: vi.fn(), track: vi.fn() };
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519", "000001"]));
    const { gateway } = fakeGateway();
    const { result } = mount({ gateway, analytics });
    await flush();
    act(() => {
      expect(result.current.addStock({ market: "sh", symbol: "600519" })).toBe(false);
      expect(result.current.addStock("bad")).toBe(false);
      expect(result.current.addStock({ market: "sh", symbol: "600036" }, { prevClose: 30, source: "search" })).toBe(true);
    });
    expect(result.current.stocks[0]).toMatchObject({ assetId: "sh:600036", name: "招商银行", prevClose: 30, price: 30, quoteLoading: true });
    expect(analytics.trackWatchlistAdd).toHaveBeenCalledTimes(1);
    expect(analytics.trackWatchlistAdd).toHaveBeenCalledWith({ code: "600036", market: "sh", source: "search" });
    act(() => result.current.togglePin("sz.000001"));
    expect(analytics.track).toHaveBeenLastCalledWith("watchlist_pin", { code: "000001", market: "sz", pinned: true });
    act(() => result.current.reorderStock("sh:600519", 0));
    expect(analytics.track).toHaveBeenLastCalledWith("watchlist_reorder");
    expect(result.current.stocks.map((row) => `${row.code}${row.pinned ? "*" : ""}`)).toEqual(["600519*", "000001*", "600036"]);
    expect(result.current.hasStock("600036")).toBe(true);
    expect(result.current.hasStock(ashare("600036"))).toBe(true);
    act(() => result.current.removeStock("600036", { source: "context_menu" }));
    expect(analytics.track).toHaveBeenLastCalledWith("watchlist_remove", { code: "600036", market: "sh", source: "context_menu" });
    expect(stored().map((entry: { code: string; pinned: boolean; order: number }) => [entry.code, entry.pinned, entry.order])).toEqual([
      ["600519", true, 0],
      ["000001", true, 1],
    ]);
    act(() => result.current.clearAll());
    expect(stored()).toEqual([]);
  });

  it("fetches long lists in calls of at most 50 and leaves switched-off markets unquoted", async () => {
    const codes = Array.from({ length: 60 }, (_, i) => String(600000 + i));
    storage.map.set("tavelund_watchlist", JSON.stringify([...codes, { ...US }]));
    const { gateway, fetchQuotes } = fakeGateway();
    const { result } = mount({ gateway, flags: flags(false) });
    await flush();
    expect(fetchQuotes.mock.calls.map((call) => call[0].length)).toEqual([50, 10]);
    expect(fetchQuotes.mock.calls.flatMap((call) => call[0] as AssetKey[]).some((asset) => asset.market === "us")).toBe(false);
    expect(result.current.stocks.filter((row) => row.price === 10)).toHaveLength(60);
    expect(result.current.stocks.find((row) => row.market === "us")).toMatchObject({ price: 0, quoteLoading: false });
    expect(result.current.usingMock).toBe(true);
  });

  it("survives a throwing storage on writes", async () => {
    storage.failWrites = true;
    const { gateway } = fakeGateway();
    const { result } = mount({ gateway });
    await flush();
    act(() => {
      result.current.addStock("601888");
    });
    expect(result.current.stocks[0].assetId).toBe("sh:601888");
  });
});

describe("useStocks storage writes", () => {
  it("stores no poll whose quotes are unchanged, quotes alone at most every 30 s, a change of the list at once", async () => {
    vi.setSystemTime(new Date("2024-07-03T10:00:00+08:00")); // in session: a poll every 3 s
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519", "000001"]));
    let price = 10;
    const { gateway, fetchQuotes } = fakeGateway(async (assets) => assets.map((asset) => quoteOf(asset, { price })));
    const { result, unmount } = mount({ gateway });
    const archiveWrites = () => storage.writes.filter((key) => key === "tavelund_watchlist").length;
    await flush();
    const afterFirstQuotes = archiveWrites();
    expect(stored()[0]).toMatchObject({ price: 10, quoteCachedAt: new Date().toISOString() });

    await flush(9_000);
    expect(fetchQuotes).toHaveBeenCalledTimes(4);
    expect(archiveWrites()).toBe(afterFirstQuotes);

    price = 11;
    await flush(3_000);
    expect(result.current.stocks[0].price).toBe(11);
    expect(stored()[0].price).toBe(10);
    await flush(18_000); // 30 s after the last write
    expect(stored()[0].price).toBe(11);
    expect(archiveWrites()).toBe(afterFirstQuotes + 1);

    price = 12;
    await flush(3_000);
    act(() => result.current.togglePin("sz:000001"));
    expect(archiveWrites()).toBe(afterFirstQuotes + 2);
    expect(stored().map((entry: { code: string; pinned: boolean; price: number }) => [entry.code, entry.pinned, entry.price])).toEqual([
      ["000001", true, 12],
      ["600519", false, 12],
    ]);

    price = 13;
    await flush(3_000);
    expect(stored()[0].price).toBe(12);
    unmount(); // a held write is made before the page goes
    expect(stored()[0].price).toBe(13);
  });

  // A signed-out list of one row whose second quote (11, after 10) is held back from the stored copy.
  async function mountWithHeldQuote() {
    vi.setSystemTime(new Date("2024-07-03T10:00:00+08:00"));
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519"]));
    let price = 10;
    const { gateway } = fakeGateway(async (assets) => assets.map((asset) => quoteOf(asset, { price })));
    const mounted = mount({ gateway });
    await flush();
    price = 11;
    await flush(3_000);
    return mounted;
  }

  it("stores held quotes under the old key before a sign-in reads it", async () => {
    const { rerender } = await mountWithHeldQuote();
    expect(stored()[0].price).toBe(10);
    rerender({ userId: null, token: null, loading: true });
    expect(stored()[0].price).toBe(11);
  });

  it("does not bring back a stored copy removed while quotes were held", async () => {
    const { rerender } = await mountWithHeldQuote();
    // Removed by its owner (as the account client drops a session's copy) while a write is held.
    storage.map.delete("tavelund_watchlist");
    rerender({ userId: null, token: null, loading: true });
    expect(storage.map.has("tavelund_watchlist")).toBe(false);
  });
});

describe("useStocks on a hidden page", () => {
  let hidden = false;
  beforeEach(() => {
    hidden = false;
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  });
  afterEach(() => {
    Reflect.deleteProperty(document, "visibilityState");
  });
  const setHidden = (value: boolean) =>
    act(() => {
      hidden = value;
      document.dispatchEvent(new Event("visibilitychange"));
    });

  it("keeps polling and storing without rendering quotes, hands on a change of the list, and shows the latest rows at once", async () => {
    vi.setSystemTime(new Date("2024-07-03T10:00:00+08:00"));
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519", "000001"]));
    let price = 10;
    const { gateway, fetchQuotes } = fakeGateway(async (assets) => assets.map((asset) => quoteOf(asset, { price })));
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useStocks(null, null, false, { gateway });
    });
    await flush();
    expect(result.current.stocks[0].price).toBe(10);

    setHidden(true);
    const rendersWhenHidden = renders;
    price = 11;
    await flush(3_000);
    price = 12;
    await flush(30_000);
    expect(fetchQuotes.mock.calls.length).toBeGreaterThan(3);
    expect(renders).toBe(rendersWhenHidden);
    expect(result.current.stocks[0].price).toBe(10);
    expect(result.current.latestRows()[0].price).toBe(12);
    expect(stored()[0].price).toBe(12);

    act(() => result.current.removeStock("sz:000001"));
    expect(result.current.stocks.map((row) => [row.assetId, row.price])).toEqual([["sh:600519", 12]]);

    price = 13;
    await flush(3_000);
    expect(result.current.stocks[0].price).toBe(12);
    setHidden(false);
    expect(result.current.stocks[0].price).toBe(13);
  });

  it("renders quotes while hidden when asked to (a ticker window stays on screen)", async () => {
    vi.setSystemTime(new Date("2024-07-03T10:00:00+08:00"));
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519"]));
    let price = 10;
    const { gateway } = fakeGateway(async (assets) => assets.map((asset) => quoteOf(asset, { price })));
    const { result } = mount({ gateway, renderWhileHidden: true });
    await flush();
    setHidden(true);
    price = 11;
    await flush(3_000);
    expect(result.current.stocks[0].price).toBe(11);
  });
});

describe("useStocks with quotes handed to the rows store alone", () => {
  it("renders its caller for a change of the list, not for quotes; the store has both, and a hidden page's at showing", async () => {
    vi.setSystemTime(new Date("2024-07-03T10:00:00+08:00"));
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519", "000001"]));
    let price = 10;
    const { gateway } = fakeGateway(async (assets) => assets.map((asset) => quoteOf(asset, { price })));
    let hidden = false;
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
    try {
      let renders = 0;
      const { result } = renderHook(() => {
        renders += 1;
        return useStocks(null, null, false, { gateway, renderQuoteChanges: false });
      });
      await flush();
      const store = result.current.rowsStore;
      const seen: number[] = [];
      store.subscribe(() => seen.push(store.get()[0].price ?? NaN));
      const listRows = result.current.stocks;
      const rendersBefore = renders;

      price = 11;
      await flush(3_000);
      expect(store.get()[0].price).toBe(11);
      expect(seen).toEqual([11]);
      expect(renders).toBe(rendersBefore);
      expect(result.current.stocks).toBe(listRows);

      act(() => result.current.removeStock("sz:000001"));
      expect(result.current.stocks.map((row) => [row.assetId, row.price])).toEqual([["sh:600519", 11]]);
      expect(store.get()).toBe(result.current.stocks);

      act(() => {
        hidden = true;
        document.dispatchEvent(new Event("visibilitychange"));
      });
      price = 12;
      await flush(3_000);
      expect(store.get()[0].price).toBe(11);
      act(() => {
        hidden = false;
        document.dispatchEvent(new Event("visibilitychange"));
      });
      expect(store.get()[0].price).toBe(12);
      expect(result.current.stocks[0].price).toBe(11);
    } finally {
      Reflect.deleteProperty(document, "visibilityState");
    }
  });
});

describe("useStocks under StrictMode", () => {
  it("ends with quoted rows and no refused changes", async () => {
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519"]));
    const { gateway } = fakeGateway();
    const { result } = renderHook(() => useStocks(null, null, false, { gateway }), { wrapper: StrictMode });
    await flush();
    expect(result.current.stocks[0]).toMatchObject({ price: 10, quoteLoading: false });
    expect(result.current.loading).toBe(false);
    act(() => {
      expect(result.current.addStock("000001")).toBe(true);
    });
  });
});

describe("useStocks while the sign-in state loads", () => {
  it("shows the device list, refuses changes and persists nothing", async () => {
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519"]));
    const { gateway } = fakeGateway();
    const { result } = mount({ gateway }, { userId: null, token: null, loading: true });
    await flush();
    expect(result.current.stocks[0].price).toBe(10);
    act(() => {
      expect(result.current.addStock("000001")).toBe(false);
    });
    expect(storage.writes).toEqual([]);
  });
});
