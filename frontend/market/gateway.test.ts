import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../desktop/bridge", () => ({
  invoke: vi.fn(),
  isDesktopShell: vi.fn(() => true),
  listen: vi.fn(),
}));

import { invoke } from "../desktop/bridge";
import { normalizeAssetKey, toAssetId, type AssetKey, type Market } from "./assets";
import { QUOTE_COPY_WRITE_SPACING_MS, flushQuoteCopies } from "./quoteCopies";
import {
  QUOTE_CACHE_TTL_MS,
  createMarketGateway,
  latestQuoteCopies,
  quoteSourcesForPreference,
  readQuoteSourcePreference,
  validateSourceQuotes,
} from "./gateway";
import { buildAssetQuote, type QuoteSource, type SearchSource } from "./quoteTypes";
import type { FlagReader, FlagValue } from "./shellServices";
import { ashare, backendQuote, installStorage, quoteOf, type MemoryStorage } from "./testSupport";

const invokeMock = vi.mocked(invoke);

type Impl = (assets: readonly AssetKey[]) => Promise<unknown>;

function fakeSource(name: string, markets: readonly Market[], impl: Impl, maxBatchSize = 50) {
  const fetchAssetQuotes = vi.fn(impl);
  const source = { name, capabilities: { markets, quote: true as const, maxBatchSize }, fetchAssetQuotes } as unknown as QuoteSource;
  return { source, fetchAssetQuotes };
}

const ALL: Market[] = ["sh", "sz", "bj", "hk", "us"];
const answerAll: Impl = async (assets) => assets.map((asset) => quoteOf(asset));
const failAll: Impl = async () => {
  throw new Error("down");
};

function flags(values: Record<string, unknown> = {}): FlagReader {
  return {
    isEnabled: (key, defaultValue = false) => (typeof values[key] === "boolean" ? (values[key] as boolean) : defaultValue),
    getValue: <T extends FlagValue>(key: string, defaultValue: T): T => {
      const value = values[key];
      if (value === undefined) return defaultValue;
      const sameKind = Array.isArray(defaultValue) || typeof defaultValue === "object" ? typeof value === "object" && value !== null : typeof value === typeof defaultValue;
      return sameKind ? (value as T) : defaultValue;
    },
  };
}

const HK_US_ON = { "features.hkUsQuotes.enabled": true };

function hk(symbol: string, withTencent = true): AssetKey {
  return normalizeAssetKey({
    market: "hk",
    symbol,
    instrumentType: "stock",
    providerIds: withTencent
      ? { eastmoney: `116.${symbol}`, tencent: { quote: `hk${symbol}`, kline: `hk${symbol}` } }
      : { eastmoney: `116.${symbol}` },
  }) as AssetKey;
}

function us(symbol: string, withTencent = false): AssetKey {
  return normalizeAssetKey({
    market: "us",
    symbol,
    instrumentType: "stock",
    providerIds: withTencent
      ? { eastmoney: `105.${symbol}`, tencent: { quote: `${symbol}.OQ`, kline: `us${symbol}.OQ` } }
      : { eastmoney: `105.${symbol}` },
  }) as AssetKey;
}

let storage: MemoryStorage;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2024-07-03T02:00:00Z") });
  storage = installStorage();
  invokeMock.mockReset();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  // Copies a test's gateway still holds land in that test's storage, not the next one's.
  flushQuoteCopies();
  vi.useRealTimers();
});

async function settle<T>(promise: Promise<T>): Promise<T> {
  const outcome = promise.then(
    (value) => ({ ok: true as const, value }),
    (error: unknown) => ({ ok: false as const, error }),
  );
  await vi.advanceTimersByTimeAsync(60_000);
  const result = await outcome;
  if (!result.ok) throw result.error;
  return result.value;
}

describe("fetchQuotes request checks", () => {
  const gateway = () => createMarketGateway({ quoteSources: [fakeSource("s", ALL, answerAll).source] });

  it.each([
    [[], "SOURCE_EMPTY", "assets must be a non-empty array"],
    ["600519", "SOURCE_EMPTY", "assets must be a non-empty array"],
    [Array.from({ length: 51 }, (_, i) => `sh:${String(600000 + i)}`), "SOURCE_UNAVAILABLE", "assets length 51 exceeds MAX_BATCH_SIZE=50"],
    [["600519"], "SOURCE_UNAVAILABLE", "invalid legacy StockId: 600519"],
    [["hk:00700"], "SOURCE_UNAVAILABLE", "structured AssetKey required for market=hk"],
    [[{ market: "sh", symbol: "abc" }], "SOURCE_UNAVAILABLE", "invalid AssetKey in quote request"],
    [["sh:600519", ashare("600519")], "SOURCE_UNAVAILABLE", "duplicate AssetKey in request"],
    [[hk("00700")], "NO_CAPABLE_SOURCE", "HK/US market data is disabled by feature flag"],
  ])("refuses %j", async (assets, code, message) => {
    await expect(gateway().fetchQuotes(assets as unknown[])).rejects.toMatchObject({ name: "SourceError", code, source: "market", message });
  });
});

describe("a source's reply", () => {
  const fields = { name: "N", price: 10, change: 0.5, changePercent: 5, open: 9.6, high: 10.2, low: 9.5, preClose: 9.5,
    volume: 1000, amount: 10000, turnoverRate: null, quoteTime: "2024-07-03T02:00:00.000Z", source: "native-eastmoney", isStale: false };

  it("keeps a quote built on the asset asked for, and lays the asked identity over any other", () => {
    const asked = ashare("600519");
    const own = buildAssetQuote(asked, fields);
    const sameKeyElsewhere = buildAssetQuote(normalizeAssetKey({ market: "sh", symbol: "600519" })!, fields);
    const { open: _open, ...withoutOpen } = fields;
    const missingOpen = buildAssetQuote(asked, withoutOpen as typeof fields);
    for (const [quote, kept] of [[own, true], [sameKeyElsewhere, false], [missingOpen, false]] as const) {
      const [accepted] = validateSourceQuotes([quote], [asked], "test");
      expect(accepted === quote).toBe(kept);
      expect(accepted.providerIds).toBe(asked.providerIds);
      expect(accepted.open).toBe(quote === missingOpen ? null : 9.6);
      expect(Object.isFrozen(accepted)).toBe(true);
    }
  });
});

describe("fetchQuotes batch limit", () => {
  it("accepts exactly 50 assets and asks for all of them at once", async () => {
    const east = fakeSource("native-eastmoney", ALL, answerAll);
    const gateway = createMarketGateway({ quoteSources: [east.source] });
    const request = Array.from({ length: 50 }, (_, i) => `sh:${String(600000 + i)}`);
    const quotes = await settle(gateway.fetchQuotes(request));
    expect(quotes.map((quote) => toAssetId(quote))).toEqual(request);
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(1);
    expect(east.fetchAssetQuotes.mock.calls[0][0]).toHaveLength(50);
  });
});

describe("fetchQuotes groups and sources", () => {
  it("fetches market groups in parallel, publishes once per group and answers in request order", async () => {
    const publish = vi.fn();
    const started: string[] = [];
    const east = fakeSource("native-eastmoney", ALL, async (assets) => {
      started.push(assets[0].market);
      await new Promise((resolve) => setTimeout(resolve, 100));
      return assets.map((asset) => quoteOf(asset));
    });
    const gateway = createMarketGateway({ bus: { publish }, quoteSources: [east.source] });
    const request = ["sh:600519", "sz:000001", "sh:600036", "sz:000858", "sh:601318"];
    const promise = gateway.fetchQuotes(request);
    await vi.advanceTimersByTimeAsync(1);
    expect(started).toEqual(["sh", "sz"]);
    const quotes = await settle(promise);
    expect(quotes.map((quote) => toAssetId(quote))).toEqual(request);
    expect(publish).toHaveBeenCalledTimes(2);
    expect(publish.mock.calls[0]).toEqual(["market.quote-updated", { codes: ["sh.600519", "sh.600036", "sh.601318"], quotes: quotes.filter((q) => q.market === "sh") }]);
    expect(publish.mock.calls[1][1].codes).toEqual(["sz.000001", "sz.000858"]);
  });

  it("asks the next source only for what is still missing and caches each fresh quote for a day", async () => {
    const assets = Array.from({ length: 10 }, (_, i) => ashare(String(600000 + i)));
    const east = fakeSource("native-eastmoney", ALL, async (asked) => asked.slice(0, 9).map((asset) => quoteOf(asset)));
    const tencent = fakeSource("native-tencent", ALL, answerAll);
    const gateway = createMarketGateway({ quoteSources: [east.source, tencent.source] });
    const startedAt = Date.now();
    const quotes = await settle(gateway.fetchQuotes(assets));
    expect(quotes).toHaveLength(10);
    expect(tencent.fetchAssetQuotes).toHaveBeenCalledTimes(1);
    expect(tencent.fetchAssetQuotes.mock.calls[0][0]).toEqual([assets[9]]);
    const stored = JSON.parse(storage.map.get("cache:quote:sh:600009")!);
    expect(stored).toMatchObject({ v: 1, ttlMs: QUOTE_CACHE_TTL_MS, savedAt: startedAt, data: { symbol: "600009", isStale: false } });
  });

  it("moves on from a reply with an unrequested item and counts it as a failure", async () => {
    const other = ashare("000001");
    const east = fakeSource("native-eastmoney", ALL, async () => [quoteOf(ashare("600519")), quoteOf(other)]);
    const tencent = fakeSource("native-tencent", ALL, answerAll);
    const gateway = createMarketGateway({ quoteSources: [east.source, tencent.source] });
    const quotes = await settle(gateway.fetchQuotes(["sh:600519"]));
    expect(quotes[0].name).toBe("N600519");
    expect(tencent.fetchAssetQuotes).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[market] quote source "native-eastmoney" failed (code=SOURCE_SCHEMA_CHANGED): quote source returned unrequested asset=sz:000001');
  });

  it("lays the requested identity over accepted quotes and refuses malformed ones", async () => {
    const asset = ashare("600519");
    const east = fakeSource("native-eastmoney", ALL, async () => [{ ...quoteOf(asset), price: "10" }]);
    const sina = fakeSource("native-sina", ["sh", "sz", "bj"], async () => [{ ...quoteOf(asset), providerIds: { eastmoney: "1.600519" }, extra: 1 }]);
    const gateway = createMarketGateway({ quoteSources: [east.source, sina.source] });
    const [quote] = await settle(gateway.fetchQuotes([asset]));
    expect(quote.providerIds).toEqual(asset.providerIds);
    expect("extra" in quote).toBe(false);
    expect(warn.mock.calls[0][0]).toContain("quote source returned malformed quote at index=0");
  });

  it("returns stale copies for the assets that have one when every source fails, and publishes nothing", async () => {
    const [a, b, c] = [ashare("600519"), ashare("600036"), ashare("601318")];
    const publish = vi.fn();
    const seed = createMarketGateway({ quoteSources: [fakeSource("seed", ALL, async (asked) => asked.filter((x) => x.symbol !== c.symbol).map((x) => quoteOf(x))).source] });
    await settle(seed.fetchQuotes([a, b, c]));
    const gateway = createMarketGateway({
      bus: { publish },
      quoteSources: [fakeSource("native-eastmoney", ALL, failAll).source, fakeSource("native-tencent", ALL, failAll).source],
    });
    const quotes = await settle(gateway.fetchQuotes([a, b, c]));
    expect(quotes.map((quote) => [toAssetId(quote), quote.isStale, quote.source])).toEqual([
      ["sh:600519", true, "cache"],
      ["sh:600036", true, "cache"],
    ]);
    expect(publish).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith("[market] fetchQuotes fell back to localStorage cache", ["sh:600519", "sh:600036"], "down");
  });

  it("uses a copy exactly one day old and removes one a millisecond older; reads the older StockId key", async () => {
    const fresh = ashare("600519");
    const old = ashare("600036");
    const legacy = ashare("000001");
    const now = Date.now();
    storage.map.set("cache:quote:sh:600519", JSON.stringify({ v: 1, data: quoteOf(fresh), savedAt: now - QUOTE_CACHE_TTL_MS, ttlMs: QUOTE_CACHE_TTL_MS }));
    storage.map.set("cache:quote:sh:600036", JSON.stringify({ v: 1, data: quoteOf(old), savedAt: now - QUOTE_CACHE_TTL_MS - 1, ttlMs: QUOTE_CACHE_TTL_MS }));
    storage.map.set("cache:quote:sz.000001", JSON.stringify({ v: 1, data: quoteOf(legacy), savedAt: now, ttlMs: QUOTE_CACHE_TTL_MS }));
    const gateway = createMarketGateway({ quoteSources: [fakeSource("native-eastmoney", ALL, failAll).source] });
    const fetching = gateway.fetchQuotes([fresh, old, legacy]);
    const quotes = await fetching;
    expect(quotes.map((quote) => toAssetId(quote))).toEqual(["sh:600519", "sz:000001"]);
    expect(storage.map.has("cache:quote:sh:600036")).toBe(false);
  });

  it("never fails a call over storage trouble", async () => {
    storage.failWrites = true;
    const east = fakeSource("native-eastmoney", ALL, answerAll);
    expect(await createMarketGateway({ quoteSources: [east.source] }).fetchQuotes(["sh:600519"])).toHaveLength(1);
    storage.failReads = true;
    const failing = createMarketGateway({ quoteSources: [fakeSource("native-eastmoney", ALL, failAll).source] });
    await expect(failing.fetchQuotes(["sh:600519"])).rejects.toMatchObject({ code: "ALL_SOURCES_FAILED" });
    vi.stubGlobal("localStorage", undefined);
    await expect(failing.fetchQuotes(["sh:600036"])).rejects.toMatchObject({ code: "ALL_SOURCES_FAILED" });
  });

  it("fails with ALL_SOURCES_FAILED when no group got anything", async () => {
    const gateway = createMarketGateway({ quoteSources: [fakeSource("native-eastmoney", ALL, failAll).source] });
    const error = await gateway.fetchQuotes(["sh:600519", "sz:000001"]).catch((e: unknown) => e);
    expect(error).toMatchObject({ code: "ALL_SOURCES_FAILED", source: "market", message: "all market quote batches failed and no usable cache was found" });
    const causes = (error as { cause: Array<{ source: string; message: string }> }).cause;
    expect(causes.map((cause) => [cause.source, cause.message])).toEqual([
      ["market+cache", "quote sources failed and no usable cache was found"],
      ["market+cache", "quote sources failed and no usable cache was found"],
    ]);
  });

  it("passes over a source whose batch limit the group exceeds", async () => {
    const assets = Array.from({ length: 21 }, (_, i) => us(`A${String.fromCharCode(65 + i)}`));
    const east = fakeSource("native-eastmoney", ALL, failAll);
    const yahoo = fakeSource("native-yahoo", ["us"], answerAll, 20);
    const tencent = fakeSource("native-tencent", ALL, answerAll);
    const gateway = createMarketGateway({ flags: flags(HK_US_ON), quoteSources: [east.source, yahoo.source, tencent.source] });
    expect(await settle(gateway.fetchQuotes(assets))).toHaveLength(21);
    expect(yahoo.fetchAssetQuotes).not.toHaveBeenCalled();
    expect(tencent.fetchAssetQuotes).toHaveBeenCalledTimes(1);
  });

  it("shares a group fetch in flight and spaces repeated fetches of one group", async () => {
    const east = fakeSource("native-eastmoney", ALL, answerAll);
    const gateway = createMarketGateway({ quoteSources: [east.source] });
    const first = gateway.fetchQuotes(["sh:600519", "sh:600036"], { refetchSpacingMs: 5000 });
    const second = gateway.fetchQuotes(["sh:600036", "sh:600519"], { refetchSpacingMs: 5000 });
    await Promise.all([first, second]);
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(1);
    const third = gateway.fetchQuotes(["sh:600519", "sh:600036"], { refetchSpacingMs: 5000 });
    await vi.advanceTimersByTimeAsync(4999);
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await third;
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(2);
  });

  it("after a step of the wall clock a fetch skips the spacing once, and one waiting out the spacing goes at once", async () => {
    const east = fakeSource("native-eastmoney", ALL, answerAll);
    const gateway = createMarketGateway({ quoteSources: [east.source] });
    const ids = ["sh:600519", "sh:600036"];
    await gateway.fetchQuotes(ids);
    await gateway.fetchQuotes(ids, { expedite: true });
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(2);
    const waiting = gateway.fetchQuotes(ids);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(2);
    await Promise.all([waiting, gateway.fetchQuotes(ids, { expedite: true })]);
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(3);
  });
});

describe("stored copies of fresh quotes", () => {
  it("are written together at most every few minutes while polled every 5 s; a fallback in between finds the latest fresh quote", async () => {
    const assets = [ashare("600519"), ashare("000001")];
    let price = 10;
    let failing = false;
    const east = fakeSource("native-eastmoney", ALL, async (asked) => {
      if (failing) throw new Error("down");
      return asked.map((asset) => quoteOf(asset, { price }));
    });
    const gateway = createMarketGateway({ quoteSources: [east.source] });
    const poll = async () => {
      const answer = gateway.fetchQuotes(assets, { refetchSpacingMs: 5000 });
      await vi.advanceTimersByTimeAsync(5000);
      return answer;
    };
    const copyWrites = () => storage.writes.filter((key) => key.startsWith("cache:quote:")).length;
    await poll();
    expect(copyWrites()).toBe(2);
    for (let i = 0; i < 4; i += 1) {
      price += 1;
      await poll();
    }
    expect(copyWrites()).toBe(2);
    expect(JSON.parse(storage.map.get("cache:quote:sh:600519")!).data.price).toBe(10);

    failing = true;
    const fallback = await poll();
    expect(fallback.map((quote) => [toAssetId(quote), quote.price, quote.isStale])).toEqual([
      ["sh:600519", 14, true],
      ["sz:000001", 14, true],
    ]);
    expect(copyWrites()).toBe(4);
  });

  // One asset quoted at the price last set; each poll lets `settleMs` pass.
  function pricedPolls(asset: AssetKey, settleMs: number) {
    let price = 10;
    const east = fakeSource("native-eastmoney", ALL, async (asked) => asked.map((a) => quoteOf(a, { price })));
    const gateway = createMarketGateway({ quoteSources: [east.source] });
    const poll = async () => {
      const answer = gateway.fetchQuotes([asset], { refetchSpacingMs: 5000 });
      await vi.advanceTimersByTimeAsync(settleMs);
      return answer;
    };
    return { poll, setPrice: (next: number) => (price = next) };
  }

  it("are not written again for a quote that did not move, until the copy is an hour old", async () => {
    const { poll, setPrice } = pricedPolls(ashare("600519"), QUOTE_COPY_WRITE_SPACING_MS);
    const copyWrites = () => storage.writes.filter((key) => key.startsWith("cache:quote:")).length;
    await poll();
    for (let i = 0; i < 4; i += 1) await poll();
    expect(copyWrites()).toBe(1);
    setPrice(11);
    await poll();
    expect(copyWrites()).toBe(2);
    await vi.advanceTimersByTimeAsync(3_600_000);
    await poll();
    expect(copyWrites()).toBe(3);
    expect(JSON.parse(storage.map.get("cache:quote:sh:600519")!)).toMatchObject({ data: { price: 11 }, savedAt: Date.now() - QUOTE_COPY_WRITE_SPACING_MS });
  });

  it("are read with the quotes that still wait, by the views that read copies directly", async () => {
    const asset = ashare("600519");
    const { poll, setPrice } = pricedPolls(asset, 5000);
    await poll();
    setPrice(11);
    await poll();
    expect(latestQuoteCopies([asset]).get("sh:600519")?.price).toBe(11);
  });
});

describe("circuit breakers in the gateway", () => {
  it("opens after ten failures, sends groups to tencent, admits three trials after 30 s and refuses a fourth", async () => {
    const publish = vi.fn();
    let eastMode: "fail" | "hold" = "fail";
    const held: Array<() => void> = [];
    const east = fakeSource("native-eastmoney", ALL, async (assets) => {
      if (eastMode === "fail") throw new Error("东财行情请求失败: down");
      await new Promise<void>((resolve) => held.push(resolve));
      return assets.map((asset) => quoteOf(asset));
    });
    const tencent = fakeSource("native-tencent", ALL, answerAll);
    const gateway = createMarketGateway({ bus: { publish }, quoteSources: [east.source, tencent.source] });
    const codes = Array.from({ length: 14 }, (_, i) => `sh:${600100 + i}`);
    for (let i = 0; i < 10; i += 1) await gateway.fetchQuotes([codes[i]]);
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(10);
    const opened = publish.mock.calls.filter((call) => call[0] === "circuit-breaker.opened");
    expect(opened).toEqual([["circuit-breaker.opened", { source: "native-eastmoney:sh:quote", failureRate: 1 }]]);

    await gateway.fetchQuotes([codes[10]]);
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(10);
    // Another market has its own breaker.
    await gateway.fetchQuotes(["sz:000001"]);
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(11);

    vi.advanceTimersByTime(30_000);
    eastMode = "hold";
    const trials = [codes[10], codes[11], codes[12]].map((code) => gateway.fetchQuotes([code]));
    await vi.advanceTimersByTimeAsync(0);
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(14);
    const tencentBefore = tencent.fetchAssetQuotes.mock.calls.length;
    await gateway.fetchQuotes([codes[13]]);
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(14);
    expect(tencent.fetchAssetQuotes.mock.calls.length).toBe(tencentBefore + 1);

    held.forEach((resolve) => resolve());
    await Promise.all(trials);
    expect(publish).toHaveBeenCalledWith("circuit-breaker.closed", { source: "native-eastmoney:sh:quote" });
  });
});

describe("source order", () => {
  it("follows quote.sourcePriority, ignoring unknown names and invalid values", async () => {
    const make = () => {
      const east = fakeSource("native-eastmoney", ALL, answerAll);
      const tencent = fakeSource("native-tencent", ALL, answerAll);
      return { east, tencent, sources: [east.source, tencent.source] };
    };
    const onlyTencent = make();
    await createMarketGateway({ flags: flags({ "quote.sourcePriority": ["native-tencent"] }), quoteSources: onlyTencent.sources }).fetchQuotes(["sh:600519"]);
    expect(onlyTencent.east.fetchAssetQuotes).not.toHaveBeenCalled();
    expect(onlyTencent.tencent.fetchAssetQuotes).toHaveBeenCalledTimes(1);

    const unknown = make();
    await createMarketGateway({ flags: flags({ "quote.sourcePriority": ["native-x"] }), quoteSources: unknown.sources }).fetchQuotes(["sh:600519"]);
    expect(unknown.east.fetchAssetQuotes).toHaveBeenCalledTimes(1);

    const invalid = make();
    await createMarketGateway({ flags: flags({ "quote.sourcePriority": { a: 1 } }), quoteSources: invalid.sources }).fetchQuotes(["sh:600519"]);
    expect(invalid.east.fetchAssetQuotes).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls.some((call: unknown[]) => call[0] === "[market-gateway] invalid remote config, fallback to registered order:")).toBe(true);
  });

  it("asks a us asset of eastmoney, tencent only with Tencent ids, and yahoo, never sina", async () => {
    invokeMock.mockRejectedValue("东财行情请求失败: down");
    const gateway = createMarketGateway({ flags: flags(HK_US_ON), quoteSources: quoteSourcesForPreference("auto") });
    await gateway.fetchQuotes([us("AAPL")]).catch(() => undefined);
    expect(invokeMock.mock.calls.map((call) => (call[1] as { source: string }).source)).toEqual(["eastmoney", "yahoo"]);
    invokeMock.mockClear();
    await gateway.fetchQuotes([us("MSFT", true)]).catch(() => undefined);
    expect(invokeMock.mock.calls.map((call) => (call[1] as { source: string }).source)).toEqual(["eastmoney", "tencent", "yahoo"]);
    invokeMock.mockClear();
    await gateway.fetchQuotes([hk("00700")]).catch(() => undefined);
    expect(invokeMock.mock.calls.map((call) => (call[1] as { source: string }).source)).toEqual(["eastmoney", "tencent"]);
  });

  it("reads the stored preference; with tdx an hk group has no capable source", async () => {
    storage.map.set("tavelund_quote_source", " TDX ");
    expect(readQuoteSourcePreference()).toBe("tdx");
    storage.map.set("tavelund_quote_source", "bloomberg");
    expect(readQuoteSourcePreference()).toBe("auto");
    storage.failReads = true;
    expect(readQuoteSourcePreference()).toBe("auto");
    storage.failReads = false;

    const sources = quoteSourcesForPreference("tdx");
    expect(sources.map((source) => source.name)).toEqual(["native-tdx"]);
    const gateway = createMarketGateway({ flags: flags(HK_US_ON), quoteSources: sources });
    const error = await gateway.fetchQuotes([hk("00700")]).catch((e: unknown) => e);
    expect((error as { cause: Array<{ code: string }> }).cause[0].code).toBe("NO_CAPABLE_SOURCE");
    storage.map.set("cache:quote:hk:00700", JSON.stringify({ v: 1, data: quoteOf(hk("00700")), savedAt: Date.now(), ttlMs: QUOTE_CACHE_TTL_MS }));
    const [quote] = await gateway.fetchQuotes([hk("00700")]);
    expect(quote).toMatchObject({ symbol: "00700", isStale: true, source: "cache" });
  });

  it("reads real source replies end to end through the bridge", async () => {
    const asset = ashare("600519");
    invokeMock.mockResolvedValueOnce([backendQuote(asset)]);
    const publish = vi.fn();
    const gateway = createMarketGateway({ bus: { publish }, quoteSources: quoteSourcesForPreference("auto") });
    const [quote] = await gateway.fetchQuotes(["sh.600519"]);
    expect(quote).toMatchObject({ market: "sh", symbol: "600519", price: 10, source: "eastmoney-native", isStale: false });
    expect(publish).toHaveBeenCalledWith("market.quote-updated", { codes: ["sh.600519"], quotes: [quote] });
  });
});

describe("searchStocks", () => {
  function searchSource(name: string, impl: SearchSource["search"], markets: readonly Market[] = ALL, maxBatchSize = 20) {
    const search = vi.fn(impl);
    return { source: { name, capabilities: { markets, maxBatchSize }, search } as SearchSource, search };
  }
  const result = (code: string, instrumentType = "stock") => ({ ...ashare(code), instrumentType, code, name: code }) as never;

  it("answers a blank query without a command and clamps the limit", async () => {
    const s = searchSource("native", async () => []);
    const gateway = createMarketGateway({ quoteSources: [], searchSources: [s.source] });
    expect(await gateway.searchStocks("   ")).toEqual([]);
    expect(s.search).not.toHaveBeenCalled();
    for (const [limit, sent] of [[0, 1], [50, 20], [7.9, 7], [undefined, 10], [Number.NaN, 10]] as const) {
      await gateway.searchStocks(" 茅台 ", { limit });
      expect(s.search).toHaveBeenLastCalledWith("茅台", { limit: sent, markets: ["sh", "sz", "bj"] });
    }
  });

  it("refuses hk/us while the flag is off, tries sources in order and reports every failure", async () => {
    const failing = searchSource("first", async () => {
      throw new Error("x");
    });
    const good = searchSource("second", async () => [result("600519"), result("510300", "etf"), result("600036")]);
    const gateway = createMarketGateway({ quoteSources: [], searchSources: [failing.source, good.source] });
    await expect(gateway.searchStocks("a", { markets: ["hk"] })).rejects.toMatchObject({ code: "NO_CAPABLE_SOURCE", message: "HK/US market data is disabled by feature flag" });
    expect(await gateway.searchStocks("a", { limit: 2 })).toHaveLength(2);
    await expect(gateway.searchStocks("a", { markets: ["xx"] })).rejects.toMatchObject({ message: "no search source can handle markets=xx" });

    const allFail = createMarketGateway({ quoteSources: [], searchSources: [failing.source, searchSource("other", async () => Promise.reject({ code: "SOURCE_EMPTY" })).source] });
    await expect(allFail.searchStocks("a")).rejects.toMatchObject({
      code: "ALL_SOURCES_FAILED",
      message: "all search sources failed: first/NETWORK_ERROR → other/NETWORK_ERROR",
    });
  });

  it("searches every market when the flag is on", async () => {
    const s = searchSource("native", async () => []);
    await createMarketGateway({ flags: flags(HK_US_ON), quoteSources: [], searchSources: [s.source] }).searchStocks("a");
    expect(s.search).toHaveBeenCalledWith("a", { limit: 10, markets: ["sh", "sz", "bj", "hk", "us"] });
  });
});


describe("the application gateway", () => {
  it("publishes fresh quotes on the shell's bus", async () => {
    const { marketGateway } = await import("./gateway");
    const { appEventBus } = await import("../shell/eventBus");
    const heard = vi.fn();
    const stop = appEventBus.subscribe("market.quote-updated", heard);
    invokeMock.mockResolvedValueOnce([backendQuote(ashare("600000"))]);
    try {
      await marketGateway.fetchQuotes(["sh:600000"]);
    } finally {
      stop();
    }
    expect(invokeMock.mock.calls[0][1]).toMatchObject({ source: "eastmoney" });
    expect(heard).toHaveBeenCalledWith({ codes: ["sh.600000"], quotes: [expect.objectContaining({ symbol: "600000" })] });
  });
});

describe("refetch spacing and the wall clock", () => {
  it.each([
    ["back", -2 * 3_600_000],
    ["forward", 2 * 3_600_000],
  ])("the next fetch of a group still comes one spacing later when the wall clock steps %s by hours", async (_, step) => {
    const east = fakeSource("native-eastmoney", ALL, answerAll);
    const gateway = createMarketGateway({ quoteSources: [east.source] });
    await gateway.fetchQuotes(["sh:600519"], { refetchSpacingMs: 5000 });
    vi.setSystemTime(Date.now() + step);
    let answered = false;
    void gateway.fetchQuotes(["sh:600519"], { refetchSpacingMs: 5000 }).then(() => (answered = true));
    await vi.advanceTimersByTimeAsync(4999);
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(east.fetchAssetQuotes).toHaveBeenCalledTimes(2);
    expect(answered).toBe(true);
  });
});
