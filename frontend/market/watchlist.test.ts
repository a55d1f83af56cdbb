import { beforeEach, describe, expect, it, vi } from "vitest";
import { normalizeAssetKey } from "./assets";
import {
  buildRowsFromEntries,
  insertAfterPinned,
  mergeQuoteIntoRow,
  normalizeRowOrder,
  placeholderRow,
  readWatchlistArchive,
  reorderRows,
  resolveAssetIdText,
  togglePinRows,
  watchlistPollInterval,
  withRowFields,
  type WatchlistStock,
} from "./watchlist";
import { ashare, installStorage, quoteOf, type MemoryStorage } from "./testSupport";

let storage: MemoryStorage;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  storage = installStorage();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

function rows(layout: string): WatchlistStock[] {
  // "A* B* C D": letters map to codes, * marks pinned.
  const codes: Record<string, string> = { A: "600519", B: "600036", C: "000001", D: "000858", E: "601318" };
  return normalizeRowOrder(
    layout.split(" ").map((token) => placeholderRow(ashare(codes[token[0]]), { pinned: token.endsWith("*") })),
  );
}

function describeRows(list: WatchlistStock[]): string {
  const names: Record<string, string> = { "600519": "A", "600036": "B", "000001": "C", "000858": "D", "601318": "E" };
  return list.map((row) => `${names[row.code]}${row.pinned ? "*" : ""}${row.order}`).join(" ");
}

describe("reading the archive", () => {
  it("migrates plain codes, orders them by position and writes the order back", () => {
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519", "000001"]));
    const archive = readWatchlistArchive("tavelund_watchlist");
    expect(archive.status).toBe("valid");
    const written = JSON.parse(storage.map.get("tavelund_watchlist")!);
    expect(written.map((entry: { assetId: string; order: number }) => [entry.assetId, entry.order])).toEqual([
      ["sh:600519", 0],
      ["sz:000001", 1],
    ]);
    expect(Object.keys(written[0])).toEqual([
      "market", "symbol", "instrumentType", "currency", "providerIds", "assetId", "code", "name", "prevClose", "price",
      "changeAmount", "changePercent", "open", "high", "low", "volume", "amount", "turnoverRate", "quoteCachedAt", "pinned", "order",
    ]);
    const built = buildRowsFromEntries(archive.status === "valid" ? archive.entries : []);
    expect(built.map((row) => [row.assetId, row.name, row.price, row.quoteLoading])).toEqual([
      ["sh:600519", "贵州茅台", 1688, true],
      ["sz:000001", "平安银行", 11.85, true],
    ]);
  });

  it("sorts pinned entries first by stored order and does not write when every entry has one", () => {
    const a = { market: "sh", symbol: "600519", pinned: false, order: 0 };
    const b = { market: "sh", symbol: "600036", pinned: true, order: 1 };
    const c = { market: "sz", symbol: "000001", pinned: true, order: 0 };
    storage.map.set("k", JSON.stringify([a, b, c]));
    const archive = readWatchlistArchive("k");
    expect(archive.status === "valid" && archive.entries.map((entry) => [entry.symbol, entry.order])).toEqual([
      ["000001", 0],
      ["600036", 1],
      ["600519", 0],
    ]);
    expect(storage.writes).toEqual([]);
  });

  it.each([
    ["not JSON", "{", "[useStocks] 自选存档不是合法 JSON，保留原始存档 key=k"],
    ["not a list", '{"a":1}', "[useStocks] 自选存档不是数组，保留原始存档 key=k"],
    [
      "one entry whose code differs from its symbol",
      JSON.stringify(["600519", { market: "hk", symbol: "700", code: "700", instrumentType: "stock", providerIds: { eastmoney: "116.00700" } }]),
      "[useStocks] 自选身份迁移失败，保留原始存档 key=k",
    ],
  ])("reads %s as malformed and leaves it alone", (_label, text, message) => {
    storage.map.set("k", text);
    expect(readWatchlistArchive("k").status).toBe("malformed");
    expect(warn).toHaveBeenCalledWith(message);
    expect(storage.map.get("k")).toBe(text);
  });

  it("reports a failing read as unavailable and an absent one as missing", () => {
    expect(readWatchlistArchive("k").status).toBe("missing");
    storage.failReads = true;
    expect(readWatchlistArchive("k").status).toBe("unavailable");
    expect(warn).toHaveBeenCalledWith("[useStocks] 无法读取自选存档，禁止覆盖 key=k");
  });

  it("builds a row from a stored quote only when it carries a time, a price and a change", () => {
    const withQuote = { ...ashare("600519"), name: "茅台", price: 1700, changePercent: 1, changeAmount: 12, turnoverRate: 0.3, quoteCachedAt: "t" };
    const [quoted, unquoted] = buildRowsFromEntries([withQuote, { ...withQuote, symbol: "600036", providerIds: undefined, quoteCachedAt: null }]);
    expect(quoted).toMatchObject({ price: 1700, changeAmount: 12, turnoverRate: 0.3, quoteCachedAt: "t", quoteLoading: false, prevClose: 1688 });
    expect(unquoted).toMatchObject({ name: "茅台", price: 35.6, changePercent: 0, quoteLoading: true });
    expect("quoteCachedAt" in unquoted).toBe(false);
  });
});

describe("ordering and pinning", () => {
  it("adds after the pinned block and moves pins by the pinning rules", () => {
    let list = rows("A* B* C D");
    list = normalizeRowOrder(insertAfterPinned(list, placeholderRow(ashare("601318"))));
    expect(describeRows(list)).toBe("A*0 B*1 E0 C1 D2");
    list = normalizeRowOrder(togglePinRows(list, "sh:600519")!.rows);
    expect(describeRows(list)).toBe("B*0 A0 E1 C2 D3");
    list = normalizeRowOrder(togglePinRows(list, "sz:000858")!.rows);
    expect(describeRows(list)).toBe("D*0 B*1 A0 E1 C2");
  });

  it.each([
    ["A* B C", "C", 0, "C*0 A*1 B0", true],
    ["A* B C", "A", 1, "B0 A1 C2", false],
    ["A* B* C", "A", 1, "B*0 A*1 C0", true],
    ["A* B C", "C", 99, null, null],
    ["A B C", "A", -5, null, null],
    ["A B C", "C", -5, "C0 A1 B2", false],
  ])("reordering %s: %s to %i", (layout, letter, target, expected, pinned) => {
    const codes: Record<string, string> = { A: "sh:600519", B: "sh:600036", C: "sz:000001" };
    const result = reorderRows(rows(layout), codes[letter], target);
    if (expected === null) {
      expect(result).toBeNull();
    } else {
      expect(describeRows(normalizeRowOrder(result!.rows))).toBe(expected);
      expect(result!.pinned).toBe(pinned);
    }
  });

  it("refuses to reorder a single row or an unknown one", () => {
    expect(reorderRows(rows("A"), "sh:600519", 0)).toBeNull();
    expect(reorderRows(rows("A B"), "sh:601318", 0)).toBeNull();
  });

  it("resolves asset texts in every accepted form", () => {
    expect(resolveAssetIdText("sh.600519")).toBe("sh:600519");
    expect(resolveAssetIdText("HK:700")).toBe("hk:00700");
    expect(resolveAssetIdText("000001")).toBe("sz:000001");
    expect(resolveAssetIdText("nonsense")).toBeNull();
  });
});

describe("merging quotes", () => {
  const row = withRowFields(placeholderRow(ashare("600519")), { turnoverRate: 0.4, open: 1 });

  it.each([
    ["600519", "贵州茅台"],
    ["123456", "贵州茅台"],
    ["   ", "贵州茅台"],
    [" 茅台 ", "茅台"],
  ])("a quote named %j leaves the name %j", (name, expected) => {
    expect(mergeQuoteIntoRow(row, quoteOf(ashare("600519"), { name }), "now").name).toBe(expected);
  });

  it("keeps values the quote lacks, drops a missing turnover rate and stamps the time", () => {
    const merged = mergeQuoteIntoRow(row, quoteOf(ashare("600519"), { price: null, open: null, turnoverRate: null, preClose: 1700 }), "2024-07-03T02:00:00.000Z");
    expect(merged).toMatchObject({ price: 1688, open: 1, prevClose: 1700, changePercent: 5, quoteLoading: false, quoteCachedAt: "2024-07-03T02:00:00.000Z" });
    expect("turnoverRate" in merged).toBe(false);
  });

  it("gives the same row back for a quote that moves nothing it holds, a new row for one that does", () => {
    const quote = quoteOf(ashare("600519"), { volume: 100 });
    const first = mergeQuoteIntoRow(row, quote, "2024-07-03T02:00:00.000Z");
    expect(mergeQuoteIntoRow(first, { ...quote, quoteTime: "later" }, "2024-07-03T02:00:05.000Z")).toBe(first);
    const moved = mergeQuoteIntoRow(first, { ...quote, volume: 101 }, "2024-07-03T02:00:05.000Z");
    expect(moved).not.toBe(first);
    expect(moved).toMatchObject({ volume: 101, quoteCachedAt: "2024-07-03T02:00:05.000Z" });
  });

  it("takes the same figures asked on a later trading day as that day's", () => {
    const quote = quoteOf(ashare("600519"), { volume: 100 });
    // Wednesday 10:00 in Shanghai, then Thursday 09:35 after a night in a moment, and 09:29 before its open.
    const first = mergeQuoteIntoRow(row, quote, "2024-07-03T02:00:00.000Z");
    expect(mergeQuoteIntoRow(first, quote, "2024-07-04T01:29:00.000Z")).toBe(first);
    expect(mergeQuoteIntoRow(first, quote, "2024-07-04T01:35:00.000Z").quoteCachedAt).toBe("2024-07-04T01:35:00.000Z");
  });
});

describe("poll interval", () => {
  it("follows each row's own market", () => {
    const tenInNewYork = new Date("2024-07-03T10:00:00-04:00");
    const us = normalizeAssetKey({ market: "us", symbol: "AAPL", instrumentType: "stock", providerIds: { eastmoney: "105.AAPL" } })!;
    expect(watchlistPollInterval([us], tenInNewYork)).toBe(3000);
    expect(watchlistPollInterval([ashare("600519")], tenInNewYork)).toBe(30000);
    expect(watchlistPollInterval([], tenInNewYork)).toBe(30000);
  });
});
