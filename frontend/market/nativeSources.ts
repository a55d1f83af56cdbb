// Quote and search sources backed by the desktop shell's commands. Each one
// checks what it sends and reads the reply field by field: a quote reply with
// one bad item is refused whole, bad search results are dropped one by one.

import { invoke, isDesktopShell } from "../desktop/bridge";
import {
  A_SHARE_MARKETS,
  MARKETS,
  SourceError,
  isMarket,
  normalizeAssetKey,
  normalizeSymbol,
  toAssetId,
  toQuoteSourceError,
  toSearchSourceError,
  type AssetKey,
  type Market,
} from "./assets";
import { buildAssetQuote, finiteOrNull, type AssetQuote, type QuoteSource, type SearchResult, type SearchSource } from "./quoteTypes";
import { getTraceId } from "./shellServices";

export type QuoteProvider = "eastmoney" | "tencent" | "yahoo" | "sina" | "tdx";

const PROVIDER_MARKETS: Record<QuoteProvider, readonly Market[]> = {
  eastmoney: MARKETS,
  tencent: MARKETS,
  yahoo: ["us"],
  sina: A_SHARE_MARKETS,
  tdx: A_SHARE_MARKETS,
};

const OUTSIDE_SHELL = "the page is not running inside the Tavelund desktop host";

const TEN_DIGITS = /^[0-9]{10}$/;

/** Reads a quote's time into ISO text; unusable values become the time of receipt. */
export function normalizeQuoteTime(value: unknown, receivedAt: string): string {
  if (typeof value === "string") {
    const text = value.trim();
    if (TEN_DIGITS.test(text)) {
      const seconds = Number(text);
      if (seconds > 0) return new Date(seconds * 1000).toISOString();
    } else if (text.length > 0 && !Number.isNaN(Date.parse(text))) {
      return text;
    }
  }
  return receivedAt;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function schemaError(sourceName: string, message: string): SourceError {
  return new SourceError("SOURCE_SCHEMA_CHANGED", sourceName, message);
}

export function parseQuoteReply(
  reply: unknown,
  requested: readonly AssetKey[],
  provider: QuoteProvider,
  sourceName: string,
): AssetQuote[] {
  if (!Array.isArray(reply)) throw schemaError(sourceName, "fetch_quotes returned non-array");
  const byId = new Map<string, AssetKey>();
  for (const asset of requested) byId.set(toAssetId(asset), asset);
  const receivedAt = new Date().toISOString();
  const seen = new Set<string>();
  const quotes: AssetQuote[] = [];
  reply.forEach((item: unknown, index: number) => {
    if (!isPlainObject(item)) throw schemaError(sourceName, `fetch_quotes returned malformed item at index=${index}`);
    if (!isMarket(item.market)) throw schemaError(sourceName, `fetch_quotes returned invalid market at index=${index}`);
    const symbol = normalizeSymbol(item.market, item.code);
    if (symbol === null) throw schemaError(sourceName, `fetch_quotes returned invalid code at index=${index}`);
    const id = `${item.market}:${symbol}`;
    const asset = byId.get(id);
    if (!asset) throw schemaError(sourceName, `fetch_quotes returned unrequested code=${id}`);
    if (seen.has(id)) throw schemaError(sourceName, `fetch_quotes returned duplicate code=${id}`);
    seen.add(id);
    const name = typeof item.name === "string" && item.name.trim().length > 0 ? item.name : asset.symbol;
    const source = typeof item.source === "string" && item.source.trim().length > 0 ? item.source.trim() : `${provider}-native`;
    quotes.push(
      buildAssetQuote(asset, {
        name,
        price: finiteOrNull(item.price),
        change: finiteOrNull(item.changeAmount),
        changePercent: finiteOrNull(item.changePercent),
        open: finiteOrNull(item.open),
        high: finiteOrNull(item.high),
        low: finiteOrNull(item.low),
        preClose: finiteOrNull(item.prevClose),
        volume: finiteOrNull(item.volume),
        amount: finiteOrNull(item.amount),
        turnoverRate: finiteOrNull(item.turnoverRate),
        quoteTime: normalizeQuoteTime(item.quoteTime, receivedAt),
        source,
        isStale: false,
      }),
    );
  });
  if (quotes.length === 0) throw new SourceError("SOURCE_EMPTY", sourceName, "fetch_quotes returned no quotes");
  return quotes;
}

export function NativeQuoteSource(provider: QuoteProvider): QuoteSource {
  const name = `native-${provider}`;
  const markets = PROVIDER_MARKETS[provider];
  const capabilities = Object.freeze({
    markets,
    quote: true as const,
    maxBatchSize: provider === "yahoo" ? 20 : 50,
  });

  async function fetchAssetQuotes(assets: readonly AssetKey[]): Promise<AssetQuote[]> {
    if (!isDesktopShell()) throw new SourceError("SOURCE_UNAVAILABLE", name, OUTSIDE_SHELL);
    const checked: AssetKey[] = [];
    for (const raw of assets) {
      const asset = normalizeAssetKey(raw);
      if (asset === null) throw new SourceError("SOURCE_UNAVAILABLE", name, "invalid AssetKey");
      if (!markets.includes(asset.market)) {
        throw new SourceError("NO_CAPABLE_SOURCE", name, `native quote source ${provider} does not support market=${asset.market}`);
      }
      if (asset.instrumentType !== "stock" && asset.instrumentType !== "etf") {
        throw new SourceError("SOURCE_UNAVAILABLE", name, "invalid AssetKey");
      }
      checked.push(asset);
    }
    let sent = checked;
    if (provider === "tencent") {
      // Tencent symbols for Hong Kong and US listings cannot be derived; only
      // assets that brought their own may be asked.
      sent = checked.filter((asset) => (asset.market !== "hk" && asset.market !== "us") || asset.providerIds.tencent !== undefined);
      if (sent.length === 0) {
        throw new SourceError("NO_CAPABLE_SOURCE", name, `native quote source ${provider} has no authoritative provider id for this batch`);
      }
    }
    let reply: unknown;
    try {
      reply = await invoke("fetch_asset_quotes", { assets: sent, source: provider });
    } catch (rejection) {
      throw toQuoteSourceError(rejection, name);
    }
    return parseQuoteReply(reply, sent, provider, name);
  }

  return Object.freeze({ name, capabilities, fetchAssetQuotes });
}

export function parseSearchResults(reply: unknown): SearchResult[] {
  if (!Array.isArray(reply)) return [];
  const results: SearchResult[] = [];
  for (const item of reply) {
    if (!isPlainObject(item)) continue;
    const asset = normalizeAssetKey(item);
    if (asset === null) continue;
    const name = typeof item.name === "string" ? item.name.trim() : "";
    if (name.length === 0) continue;
    if (item.code !== undefined && item.code !== asset.symbol) continue;
    const result: SearchResult = {
      ...asset,
      code: asset.symbol,
      name,
      ...(typeof item.pinyin === "string" ? { pinyin: item.pinyin } : {}),
      ...(typeof item.initials === "string" ? { initials: item.initials } : {}),
    };
    results.push(Object.freeze(result));
  }
  return results;
}

export function NativeSearchSource(): SearchSource {
  const name = "native";
  const capabilities = Object.freeze({ markets: MARKETS, maxBatchSize: 20 });

  async function search(query: string, request: { limit: number; markets: readonly string[] }): Promise<SearchResult[]> {
    if (!isDesktopShell()) throw new SourceError("SOURCE_UNAVAILABLE", name, OUTSIDE_SHELL);
    let reply: unknown;
    try {
      reply = await invoke("search_stocks", {
        args: { q: query, limit: request.limit, markets: [...request.markets], traceId: getTraceId() ?? null },
      });
    } catch (rejection) {
      throw toSearchSourceError(rejection, name);
    }
    return parseSearchResults(reply);
  }

  return Object.freeze({ name, capabilities, search });
}
