import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../desktop/bridge", () => ({
  invoke: vi.fn(),
  isDesktopShell: vi.fn(() => true),
  listen: vi.fn(),
}));

import { invoke, isDesktopShell } from "../desktop/bridge";
import { normalizeAssetKey, type AssetKey } from "./assets";
import { NativeQuoteSource, NativeSearchSource, normalizeQuoteTime } from "./nativeSources";
import { ashare, backendQuote } from "./testSupport";

const invokeMock = vi.mocked(invoke);
const shellMock = vi.mocked(isDesktopShell);

const hkWithTencent = normalizeAssetKey({
  market: "hk",
  symbol: "00700",
  instrumentType: "stock",
  providerIds: { eastmoney: "116.00700", tencent: { quote: "hk00700", kline: "hk00700" } },
}) as AssetKey;
const usWithoutTencent = normalizeAssetKey({
  market: "us",
  symbol: "AAPL",
  instrumentType: "stock",
  providerIds: { eastmoney: "105.AAPL" },
}) as AssetKey;

beforeEach(() => {
  invokeMock.mockReset();
  shellMock.mockReturnValue(true);
});

describe("NativeQuoteSource", () => {
  it("has the provider's name, markets and batch limit", () => {
    expect(NativeQuoteSource("yahoo").capabilities).toEqual({ markets: ["us"], quote: true, maxBatchSize: 20 });
    expect(NativeQuoteSource("sina").capabilities.markets).toEqual(["sh", "sz", "bj"]);
    expect(NativeQuoteSource("tdx").name).toBe("native-tdx");
  });

  it("invokes fetch_asset_quotes with the provider and reads the reply onto the requested identity", async () => {
    const asset = ashare("600519");
    invokeMock.mockResolvedValueOnce([backendQuote(asset, { name: "  ", price: "12.3", source: " eastmoney-native " })]);
    const [quote] = await NativeQuoteSource("eastmoney").fetchAssetQuotes([asset]);
    expect(invokeMock).toHaveBeenCalledWith("fetch_asset_quotes", { assets: [asset], source: "eastmoney" });
    expect(quote).toMatchObject({
      market: "sh",
      symbol: "600519",
      code: "600519",
      name: "600519",
      price: null,
      change: 0.5,
      preClose: 9.5,
      turnoverRate: null,
      quoteTime: "2024-07-03T09:46:40.000Z",
      source: "eastmoney-native",
      isStale: false,
    });
    expect(Object.keys(quote).slice(0, 8)).toEqual(["market", "symbol", "instrumentType", "currency", "providerIds", "code", "name", "price"]);
  });

  it("matches a short Hong Kong code to its padded asset and sends Tencent only assets with Tencent ids", async () => {
    invokeMock.mockResolvedValueOnce([backendQuote(hkWithTencent, { code: "700", source: null })]);
    const quotes = await NativeQuoteSource("tencent").fetchAssetQuotes([hkWithTencent, usWithoutTencent]);
    expect(invokeMock.mock.calls[0][1]).toEqual({ assets: [hkWithTencent], source: "tencent" });
    expect(quotes[0]).toMatchObject({ symbol: "00700", source: "tencent-native" });
    await expect(NativeQuoteSource("tencent").fetchAssetQuotes([usWithoutTencent])).rejects.toMatchObject({
      code: "NO_CAPABLE_SOURCE",
      message: "native quote source tencent has no authoritative provider id for this batch",
    });
  });

  it.each([
    ["non-array", { a: 1 }, "SOURCE_SCHEMA_CHANGED", "fetch_quotes returned non-array"],
    ["empty", [], "SOURCE_EMPTY", "fetch_quotes returned no quotes"],
    ["item not an object", [null], "SOURCE_SCHEMA_CHANGED", "fetch_quotes returned malformed item at index=0"],
    ["bad market", [{ market: "SH", code: "600519" }], "SOURCE_SCHEMA_CHANGED", "fetch_quotes returned invalid market at index=0"],
    ["bad code", [{ market: "sh", code: 600519 }], "SOURCE_SCHEMA_CHANGED", "fetch_quotes returned invalid code at index=0"],
    ["other market", [{ market: "sz", code: "600519" }], "SOURCE_SCHEMA_CHANGED", "fetch_quotes returned unrequested code=sz:600519"],
  ])("refuses a reply that is %s", async (_label, reply, code, message) => {
    invokeMock.mockResolvedValueOnce(reply);
    await expect(NativeQuoteSource("sina").fetchAssetQuotes([ashare("600519")])).rejects.toMatchObject({ code, message, source: "native-sina" });
  });

  it("refuses a whole reply for one duplicate among good items", async () => {
    const a = ashare("600519");
    const b = ashare("600036");
    invokeMock.mockResolvedValueOnce([backendQuote(a), backendQuote(b), backendQuote(a)]);
    await expect(NativeQuoteSource("eastmoney").fetchAssetQuotes([a, b])).rejects.toMatchObject({
      message: "fetch_quotes returned duplicate code=sh:600519",
    });
  });

  it("checks requests before invoking and maps rejections", async () => {
    const source = NativeQuoteSource("sina");
    await expect(source.fetchAssetQuotes([hkWithTencent])).rejects.toMatchObject({
      code: "NO_CAPABLE_SOURCE",
      message: "native quote source sina does not support market=hk",
    });
    await expect(source.fetchAssetQuotes([{ market: "sh", symbol: "x" } as unknown as AssetKey])).rejects.toMatchObject({
      code: "SOURCE_UNAVAILABLE",
      message: "invalid AssetKey",
    });
    expect(invokeMock).not.toHaveBeenCalled();
    invokeMock.mockRejectedValueOnce("新浪行情请求超过1200ms");
    await expect(source.fetchAssetQuotes([ashare("600519")])).rejects.toMatchObject({ code: "SOURCE_TIMEOUT", source: "native-sina" });
    shellMock.mockReturnValue(false);
    await expect(source.fetchAssetQuotes([ashare("600519")])).rejects.toMatchObject({ code: "SOURCE_UNAVAILABLE" });
  });
});

describe("normalizeQuoteTime", () => {
  const received = "2024-07-03T00:00:00.000Z";
  it.each([
    [" 1720000000 ", "2024-07-03T09:46:40.000Z"],
    ["2024-01-02T09:30:00+08:00", "2024-01-02T09:30:00+08:00"],
    [" 2024-01-02T09:30:00+08:00 ", "2024-01-02T09:30:00+08:00"],
    ["0000000000", received],
    [null, received],
    [undefined, received],
    ["not a time", received],
    ["", received],
    [1720000000, received],
  ])("%j → %j", (value, expected) => {
    expect(normalizeQuoteTime(value, received)).toBe(expected);
  });
});

describe("NativeSearchSource", () => {
  it("sends the query with its trace id and drops bad items one by one", async () => {
    invokeMock.mockResolvedValueOnce([
      { market: "sh", symbol: "600519", code: "600519", name: " 贵州茅台 ", pinyin: "gzmt", initials: 3 },
      { market: "sh", symbol: "600519", code: "600520", name: "bad code" },
      { market: "sz", symbol: "000001", name: "  " },
      { market: "hk", symbol: "700" },
      "600036",
    ]);
    const results = await NativeSearchSource().search("茅台", { limit: 10, markets: ["sh", "sz", "bj"] });
    expect(invokeMock).toHaveBeenCalledWith("search_stocks", { args: { q: "茅台", limit: 10, markets: ["sh", "sz", "bj"], traceId: null } });
    expect(results).toHaveLength(1);
    expect(results[0]).toMatchObject({ market: "sh", code: "600519", name: "贵州茅台", pinyin: "gzmt" });
    expect("initials" in results[0]).toBe(false);
  });

  it("reads an object reply as no results and maps market errors", async () => {
    invokeMock.mockResolvedValueOnce({ results: [] });
    expect(await NativeSearchSource().search("a", { limit: 1, markets: ["sh"] })).toEqual([]);
    invokeMock.mockRejectedValueOnce({ code: "SOURCE_RATE_LIMITED" });
    await expect(NativeSearchSource().search("a", { limit: 1, markets: ["sh"] })).rejects.toMatchObject({
      code: "SOURCE_RATE_LIMITED",
      source: "native",
    });
  });
});
