import { describe, expect, it } from "vitest";
import {
  ETF_CODE_PREFIXES,
  SourceError,
  inferAShareMarket,
  inferInstrumentType,
  isTimeoutMessage,
  normalizeAssetKey,
  normalizeSymbol,
  parseAssetId,
  parseLegacyStockCode,
  toAssetId,
  toQuoteSourceError,
  toSearchSourceError,
  toStockId,
  type AssetKey,
} from "./assets";
import { buildAssetQuote } from "./quoteTypes";

const HK_TENCENT = { eastmoney: "116.00700", tencent: { quote: "hk00700", kline: "hk00700" }, sina: "rt_hk00700" };
const US_IDS = { eastmoney: "105.AAPL", tencent: { quote: "AAPL.OQ", kline: "usAAPL.OQ" }, sina: "gb_aapl" };

describe("legacy codes", () => {
  it("reads ' SH600519 ' as the full sh asset with derived ids and no venue key", () => {
    const asset = parseLegacyStockCode(" SH600519 ");
    expect(asset).toEqual({
      market: "sh",
      symbol: "600519",
      instrumentType: "stock",
      currency: "CNY",
      providerIds: { eastmoney: "1.600519", tencent: { quote: "sh600519", kline: "sh600519" }, sina: "sh600519" },
    });
    expect(Object.keys(asset!)).toEqual(["market", "symbol", "instrumentType", "currency", "providerIds"]);
    expect(Object.isFrozen(asset)).toBe(true);
  });

  it.each([
    ["sz:159915", "sz", "etf"],
    ["510300", "sh", "etf"],
    ["920001", "bj", "stock"],
    ["430047", "bj", "stock"],
    ["830799", "bj", "stock"],
    ["900901", "sh", "stock"],
    ["300750", "sz", "stock"],
    ["sh.600519", "sh", "stock"],
  ])("%s → %s %s", (text, market, type) => {
    const asset = parseLegacyStockCode(text);
    expect(asset?.market).toBe(market);
    expect(asset?.instrumentType).toBe(type);
  });

  it("honours and checks the market hint", () => {
    expect(parseLegacyStockCode("sh600519", "sz")).toBeNull();
    expect(parseLegacyStockCode("600519", "sz")?.providerIds.eastmoney).toBe("0.600519");
  });

  it.each(["sh-600519", "600519.sh", "60051", "", "hk00700"])("refuses %j", (text) => {
    expect(parseLegacyStockCode(text)).toBeNull();
  });

  it("infers markets and types from the code alone", () => {
    expect(inferAShareMarket("92000")).toBeNull();
    expect(inferAShareMarket("920000")).toBe("bj");
    expect(inferInstrumentType("588000")).toBe("etf");
    expect(inferInstrumentType("600000")).toBe("stock");
  });
});

describe("the ETF prefix table", () => {
  it("is the one the quote engine checks itself against, for every three-digit prefix", async () => {
    const fsModule = "node:fs";
    const { readFileSync } = (await import(/* @vite-ignore */ fsModule)) as { readFileSync(path: string, encoding: "utf8"): string };
    const fixture = new URL("../../tests/fakes/fixtures/codes/etf_code_prefixes.json", import.meta.url);
    // Outside the page's root the test runner serves files under "/@fs".
    const path = decodeURIComponent(fixture.pathname).replace(/^\/@fs\//, "/");
    const { prefixes } = JSON.parse(readFileSync(path, "utf8")) as { prefixes: string[] };
    expect(ETF_CODE_PREFIXES).toEqual(prefixes);
    for (let n = 0; n < 1000; n += 1) {
      const prefix = String(n).padStart(3, "0");
      expect(inferInstrumentType(`${prefix}001`), prefix).toBe(prefixes.includes(prefix) ? "etf" : "stock");
    }
  });
});

describe("symbols and text forms", () => {
  it.each([
    ["hk", "700", "00700"],
    ["hk", "007000", null],
    ["us", " brk.b ", "BRK.B"],
    ["us", "1A", null],
    ["us", "A" + "B".repeat(20), null],
    ["us", "A" + "B".repeat(19), "A" + "B".repeat(19)],
    ["sh", "60051", null],
    ["xx", "600519", null],
  ])("normalizeSymbol(%s, %j) = %j", (market, symbol, expected) => {
    expect(normalizeSymbol(market, symbol)).toBe(expected);
  });

  it("parses asset ids in both separators", () => {
    expect(parseAssetId("HK:700")).toEqual({ market: "hk", symbol: "00700" });
    expect(parseAssetId("sh.600519")).toEqual({ market: "sh", symbol: "600519" });
    expect(parseAssetId("sh:600:519")).toBeNull();
    expect(parseAssetId("sh600519")).toBeNull();
    expect(parseAssetId(42)).toBeNull();
  });

  it("builds ids and StockIds", () => {
    expect(toStockId({ market: "hk", symbol: "700" })).toBe("hk.00700");
    expect(toStockId({ market: "us", symbol: "1A" })).toBe("us.1A");
    expect(toAssetId({ market: "hk", symbol: "700" })).toBe("hk:00700");
    expect(() => toAssetId({ market: "us", symbol: "1A" })).toThrow("invalid us asset symbol: 1A");
  });
});

describe("normalizeAssetKey", () => {
  const hk = { market: "hk", symbol: "700", instrumentType: "stock", providerIds: HK_TENCENT };
  const us = { market: "us", symbol: "aapl", instrumentType: "stock", providerIds: US_IDS };

  it("accepts hk and us assets whose ids agree with the padded or upper-case symbol", () => {
    expect(normalizeAssetKey(hk)).toMatchObject({ market: "hk", symbol: "00700", currency: "HKD" });
    expect(normalizeAssetKey(us)).toMatchObject({ market: "us", symbol: "AAPL", currency: "USD" });
  });

  it.each([
    ["hk ids with the unpadded symbol", { ...hk, providerIds: { eastmoney: "116.700" } }],
    ["us quote id AAPL.O", { ...us, providerIds: { ...US_IDS, tencent: { quote: "AAPL.O", kline: "usAAPL.O" } } }],
    ["us kline id without us", { ...us, providerIds: { ...US_IDS, tencent: { quote: "AAPL.OQ", kline: "AAPL.OQ" } } }],
    ["us eastmoney 108.AAPL", { ...us, providerIds: { eastmoney: "108.AAPL" } }],
    ["us eastmoney 105.aapl", { ...us, providerIds: { eastmoney: "105.aapl" } }],
    ["us sina upper case", { ...us, providerIds: { ...US_IDS, sina: "gb_AAPL" } }],
    ["hk without instrumentType", { market: "hk", symbol: "700", providerIds: HK_TENCENT }],
    ["us without providerIds", { market: "us", symbol: "AAPL", instrumentType: "stock" }],
    ["sh with USD", { market: "sh", symbol: "600519", currency: "USD" }],
    ["sh with instrumentType null", { market: "sh", symbol: "600519", instrumentType: null }],
    ["sh with providerIds null", { market: "sh", symbol: "600519", providerIds: null }],
    ["sh with a wrong eastmoney id", { market: "sh", symbol: "600519", providerIds: { eastmoney: "0.600519" } }],
    ["an empty venue", { market: "sh", symbol: "600519", venue: "  " }],
    ["an unknown market", { market: "jp", symbol: "7203" }],
    ["an array", ["sh", "600519"]],
    ["a number", 600519],
  ])("rejects %s", (_label, value) => {
    expect(normalizeAssetKey(value)).toBeNull();
  });

  it("derives or keeps A-share ids", () => {
    expect(normalizeAssetKey({ market: "sh", symbol: "600519" })?.providerIds).toEqual({
      eastmoney: "1.600519",
      tencent: { quote: "sh600519", kline: "sh600519" },
      sina: "sh600519",
    });
    expect(normalizeAssetKey({ market: "SH", symbol: "600519", providerIds: { eastmoney: " 1.600519 " } })?.providerIds).toEqual({
      eastmoney: "1.600519",
    });
  });

  it("stores the venue in upper case and leaves a null venue out", () => {
    const withVenue = normalizeAssetKey({ ...us, venue: " nyse " });
    expect(withVenue?.venue).toBe("NYSE");
    expect(Object.keys(withVenue!)).toEqual(["market", "symbol", "instrumentType", "venue", "currency", "providerIds"]);
    expect("venue" in normalizeAssetKey({ ...us, venue: null })!).toBe(false);
  });

  it("gives a quote built on a normal key that key, and judges one built on another key afresh", () => {
    const key = normalizeAssetKey(us)!;
    const fields = { name: "Apple", price: 1, change: 0, changePercent: 0, open: null, high: null, low: null, preClose: null,
      volume: null, amount: null, turnoverRate: null, quoteTime: "", source: "test", isStale: false };
    expect(normalizeAssetKey(buildAssetQuote(key, fields))).toBe(key);
    const madeUp = { ...key, providerIds: { eastmoney: "108.AAPL" } } as AssetKey;
    expect(normalizeAssetKey(buildAssetQuote(madeUp, fields))).toBeNull();
  });

  it("reads an object with a code and no market as a legacy code", () => {
    expect(normalizeAssetKey({ code: "600519", currency: "USD", providerIds: 7 })).toMatchObject({ market: "sh", symbol: "600519" });
    expect(normalizeAssetKey("000001")).toMatchObject({ market: "sz" });
  });
});

describe("source errors", () => {
  it.each([
    ["请求超过 1200 ms", true],
    ["TDX行情请求超过1200ms", true],
    ["腾讯行情请求超过1200ms: operation timed out", true],
    ["东财行情请求超过 3.5毫秒", true],
    ["Timed out", true],
    ["time out", true],
    ["TIMEOUT", true],
    ["超时", true],
    ["server error", false],
    ["超过限制", false],
    ["东财行情请求失败: connection refused", false],
  ])("isTimeoutMessage(%j) = %s", (text, expected) => {
    expect(isTimeoutMessage(text)).toBe(expected);
  });

  it("maps quote rejections", () => {
    const timeout = toQuoteSourceError("新浪行情请求超过1200ms", "native-sina");
    expect(timeout).toBeInstanceOf(SourceError);
    expect(timeout).toMatchObject({ name: "SourceError", code: "SOURCE_TIMEOUT", source: "native-sina", cause: "新浪行情请求超过1200ms" });
    expect(toQuoteSourceError("东财行情请求失败: boom", "s")).toMatchObject({ code: "NETWORK_ERROR", message: "东财行情请求失败: boom" });
    expect(toQuoteSourceError({ code: "SOURCE_EMPTY" }, "s")).toMatchObject({ code: "SOURCE_EMPTY", message: '{"code":"SOURCE_EMPTY"}' });
    expect(toQuoteSourceError({ code: "WHATEVER", message: "x" }, "s")).toMatchObject({ code: "NETWORK_ERROR", message: "unknown invoke failure" });
    expect(toQuoteSourceError({ code: "WHATEVER", message: "request timed out" }, "s").code).toBe("SOURCE_TIMEOUT");
    expect(toQuoteSourceError(new Error("bridge gone"), "s")).toMatchObject({ code: "NETWORK_ERROR", message: "bridge gone" });
    expect(toQuoteSourceError(undefined, "s")).toMatchObject({ code: "NETWORK_ERROR", message: "unknown invoke failure" });
  });

  it("maps search rejections without a time-out test", () => {
    expect(toSearchSourceError({ code: "SOURCE_RATE_LIMITED" }, "native")).toMatchObject({
      code: "SOURCE_RATE_LIMITED",
      message: '{"code":"SOURCE_RATE_LIMITED"}',
    });
    expect(toSearchSourceError({ code: "SOURCE_TIMEOUT", message: "东财搜索请求超时" }, "native").message).toBe("东财搜索请求超时");
    expect(toSearchSourceError("请求超过1200ms", "native").code).toBe("NETWORK_ERROR");
    expect(toSearchSourceError({ code: "OTHER" }, "native")).toMatchObject({ code: "NETWORK_ERROR", message: "unknown invoke failure" });
    expect(toSearchSourceError(new Error("x"), "native").message).toBe("x");
  });
});
