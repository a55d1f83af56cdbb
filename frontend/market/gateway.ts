// The page's only road to quotes and stock search. Between callers and the
// native sources it adds request checks, grouping by market, source order
// with fallback, circuit breakers, shared in-flight fetches, refetch pacing,
// one-day persisted copies used as stale fallbacks, and the bus publication
// of fresh quotes.

import {
  A_SHARE_MARKETS,
  SourceError,
  isAShareMarket,
  isMarket,
  normalizeAssetKey,
  parseAssetId,
  parseLegacyStockCode,
  toAssetId,
  toStockId,
  type AssetKey,
  type Market,
} from "./assets";
import { createCircuitBreaker, type CircuitBreaker } from "./circuitBreaker";
import { NativeQuoteSource, NativeSearchSource, type QuoteProvider } from "./nativeSources";
import { buildAssetQuote, type AssetQuote, type QuoteSource, type SearchResult, type SearchSource } from "./quoteTypes";
import { createRefetchPacer } from "./refetchPacer";
import {
  HK_US_QUOTES_FLAG,
  QUOTE_SOURCE_PRIORITY_KEY,
  appEventBus,
  featureFlagRegistry,
  parseQuoteSourcePriority,
  type FlagReader,
  type MarketBus,
} from "./shellServices";
import { createQuoteCopyWriter, flushQuoteCopies, waitingQuoteCopy } from "./quoteCopies";
import { readTtlCache } from "./ttlCache";

export const MAX_BATCH_SIZE = 50;
export const DEFAULT_SEARCH_LIMIT = 10;
export const MAX_SEARCH_LIMIT = 20;
export const DEFAULT_REFETCH_SPACING_MS = 30_000;
export const QUOTE_CACHE_TTL_MS = 86_400_000;
export const QUOTE_CACHE_PREFIX = "cache:quote:";
export const QUOTE_SOURCE_PREFERENCE_KEY = "tavelund_quote_source";

export interface FetchQuotesOptions {
  refetchSpacingMs?: number;
  /**
   * A step of the wall clock: quotes fetched before are of another time, so
   * the spacing is skipped once and no fetch sent before is shared.
   */
  expedite?: boolean;
}

export interface SearchStocksOptions {
  limit?: number;
  markets?: readonly string[];
}

export interface MarketGateway {
  fetchQuotes(assets: readonly unknown[], options?: FetchQuotesOptions): Promise<AssetQuote[]>;
  searchStocks(query: string, options?: SearchStocksOptions): Promise<SearchResult[]>;
}

export interface MarketGatewayOptions {
  bus?: MarketBus;
  flags?: FlagReader;
  quoteSources: readonly QuoteSource[];
  searchSources?: readonly SearchSource[];
}

const NULL_BUS: MarketBus = { publish() {} };
const NO_FLAGS: FlagReader = {
  isEnabled: (_key, defaultValue = false) => defaultValue,
  getValue: (_key, defaultValue) => defaultValue,
};

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isNullableFinite(value: unknown): boolean {
  return value === null || (typeof value === "number" && Number.isFinite(value));
}

function isOptionalFinite(value: unknown): boolean {
  return value === undefined || isNullableFinite(value);
}

/** Checks the shape of an AssetQuote as the gateway accepts it from a source or a stored copy. */
export function isAssetQuote(value: unknown): value is AssetQuote {
  return quoteAsset(value) !== null;
}

/** The normalised identity of a value of the AssetQuote shape, or null for any other value. */
function quoteAsset(value: unknown): AssetKey | null {
  if (!isPlainObject(value)) return null;
  const asset = normalizeAssetKey(value);
  if (asset === null) return null;
  const shaped =
    typeof value.code === "string" &&
    value.code === asset.symbol &&
    typeof value.name === "string" &&
    isNullableFinite(value.price) &&
    isNullableFinite(value.change) &&
    isNullableFinite(value.changePercent) &&
    isOptionalFinite(value.turnoverRate) &&
    isOptionalFinite(value.open) &&
    isOptionalFinite(value.high) &&
    isOptionalFinite(value.low) &&
    isOptionalFinite(value.preClose) &&
    isOptionalFinite(value.volume) &&
    isOptionalFinite(value.amount) &&
    typeof value.quoteTime === "string" &&
    typeof value.source === "string" &&
    (value.isStale === undefined || typeof value.isStale === "boolean");
  return shaped ? asset : null;
}

function overlayIdentity(asset: AssetKey, quote: AssetQuote, stale: { isStale: boolean; source: string }): AssetQuote {
  return buildAssetQuote(asset, {
    name: quote.name,
    price: quote.price,
    change: quote.change,
    changePercent: quote.changePercent,
    open: quote.open ?? null,
    high: quote.high ?? null,
    low: quote.low ?? null,
    preClose: quote.preClose ?? null,
    volume: quote.volume ?? null,
    amount: quote.amount ?? null,
    turnoverRate: quote.turnoverRate ?? null,
    quoteTime: quote.quoteTime,
    source: stale.source,
    isStale: stale.isStale,
  });
}

const OPTIONAL_QUOTE_FIELDS = ["open", "high", "low", "preClose", "volume", "amount", "turnoverRate"] as const;

/** A quote built on its asset that laying the identity over again would only build anew, field for field. */
function isWholeQuote(quote: AssetQuote): boolean {
  return typeof quote.isStale === "boolean" && OPTIONAL_QUOTE_FIELDS.every((field) => quote[field] !== undefined);
}

export function validateSourceQuotes(reply: unknown, requested: readonly AssetKey[], sourceName: string): AssetQuote[] {
  if (!Array.isArray(reply)) throw new SourceError("SOURCE_SCHEMA_CHANGED", sourceName, "quote source returned non-array");
  if (reply.length === 0) throw new SourceError("SOURCE_EMPTY", sourceName, "quote source returned no quotes");
  const byId = new Map<string, AssetKey>();
  for (const asset of requested) byId.set(toAssetId(asset), asset);
  const accepted = new Map<string, AssetQuote>();
  reply.forEach((item: unknown, index: number) => {
    const identity = quoteAsset(item);
    if (identity === null) {
      throw new SourceError("SOURCE_SCHEMA_CHANGED", sourceName, `quote source returned malformed quote at index=${index}`);
    }
    const quote = item as AssetQuote;
    const id = toAssetId(identity);
    const asset = byId.get(id);
    if (!asset) throw new SourceError("SOURCE_SCHEMA_CHANGED", sourceName, `quote source returned unrequested asset=${id}`);
    if (accepted.has(id)) throw new SourceError("SOURCE_SCHEMA_CHANGED", sourceName, `quote source returned duplicate asset=${id}`);
    // The same key object means the source built this frozen quote on the asset asked for.
    const kept = identity === asset && isWholeQuote(quote);
    accepted.set(id, kept ? quote : overlayIdentity(asset, quote, { isStale: quote.isStale ?? false, source: quote.source }));
  });
  const ordered: AssetQuote[] = [];
  for (const asset of requested) {
    const quote = accepted.get(toAssetId(asset));
    if (quote) ordered.push(quote);
  }
  return ordered;
}

// A copy's quote with the asset's own identity, marked stale; null when it is not that asset's quote.
function copyOf(asset: AssetKey, data: unknown): AssetQuote | null {
  if (!isAssetQuote(data)) return null;
  const stored = normalizeAssetKey(data);
  if (stored === null || toAssetId(stored) !== toAssetId(asset)) return null;
  return overlayIdentity(asset, data, { isStale: true, source: "cache" });
}

function storedCopyOf(asset: AssetKey): AssetQuote | null {
  let entry = readTtlCache(`${QUOTE_CACHE_PREFIX}${toAssetId(asset)}`);
  if (entry === null && isAShareMarket(asset.market)) entry = readTtlCache(`${QUOTE_CACHE_PREFIX}${toStockId(asset)}`);
  return entry === null ? null : copyOf(asset, entry.data);
}

/** The persisted copy of each asset's latest fresh quote, marked stale; assets without one are left out. */
export function latestQuoteCopies(assets: readonly AssetKey[]): Map<string, AssetQuote> {
  flushQuoteCopies();
  const found = new Map<string, AssetQuote>();
  for (const asset of assets) {
    const copy = storedCopyOf(asset);
    if (copy) found.set(toAssetId(asset), copy);
  }
  return found;
}

/**
 * The newest copy of one asset's quote: the one waiting to be written when
 * there is one, else the stored one. Unlike latestQuoteCopies it writes
 * nothing, so a view may read it at every refresh.
 */
export function newestQuoteCopy(asset: AssetKey): AssetQuote | null {
  const waiting = copyOf(asset, waitingQuoteCopy(`${QUOTE_CACHE_PREFIX}${toAssetId(asset)}`));
  return waiting ?? storedCopyOf(asset);
}

export function readCachedQuotes(assets: readonly AssetKey[], cause: SourceError): Map<string, AssetQuote> {
  const found = latestQuoteCopies(assets);
  if (found.size > 0) {
    console.warn("[market] fetchQuotes fell back to localStorage cache", [...found.keys()], cause.message);
  }
  return found;
}

function wrapError(error: unknown, sourceName: string): SourceError {
  if (error instanceof SourceError) return error;
  const message = error instanceof Error ? error.message : String(error);
  return new SourceError("NETWORK_ERROR", sourceName, message, error);
}

export function clampSearchLimit(limit: unknown): number {
  if (typeof limit !== "number" || !Number.isFinite(limit)) return DEFAULT_SEARCH_LIMIT;
  return Math.min(MAX_SEARCH_LIMIT, Math.max(1, Math.trunc(limit)));
}

function toQuoteAsset(item: unknown): AssetKey {
  if (typeof item === "string") {
    const parsed = parseAssetId(item);
    if (parsed === null) throw new SourceError("SOURCE_UNAVAILABLE", "market", `invalid legacy StockId: ${item}`);
    if (!isAShareMarket(parsed.market)) {
      throw new SourceError("SOURCE_UNAVAILABLE", "market", `structured AssetKey required for market=${parsed.market}`);
    }
    const asset = parseLegacyStockCode(parsed.symbol, parsed.market);
    if (asset === null) throw new SourceError("SOURCE_UNAVAILABLE", "market", "invalid AssetKey in quote request");
    return asset;
  }
  const asset = normalizeAssetKey(item);
  if (asset === null) throw new SourceError("SOURCE_UNAVAILABLE", "market", "invalid AssetKey in quote request");
  return asset;
}

interface MarketGroup {
  market: Market;
  assets: AssetKey[];
}

export function createMarketGateway(options: MarketGatewayOptions): MarketGateway {
  const bus = options.bus ?? NULL_BUS;
  const flags = options.flags ?? NO_FLAGS;
  const registered = [...options.quoteSources];
  const searchSources = options.searchSources && options.searchSources.length > 0 ? [...options.searchSources] : [NativeSearchSource()];
  const breakers = new Map<string, CircuitBreaker>();
  const inFlight = new Map<string, { run: Promise<AssetQuote[]>; sent: boolean }>();
  const pacer = createRefetchPacer();
  const quoteCopies = createQuoteCopyWriter();

  function breakerFor(sourceName: string, market: Market): CircuitBreaker {
    const key = `${sourceName}:${market}:quote`;
    let breaker = breakers.get(key);
    if (!breaker) {
      breaker = createCircuitBreaker({ source: key, bus });
      breakers.set(key, breaker);
    }
    return breaker;
  }

  function effectiveQuoteSources(): QuoteSource[] {
    let priority: readonly string[];
    try {
      priority = parseQuoteSourcePriority(flags.getValue<unknown[]>(QUOTE_SOURCE_PRIORITY_KEY, []));
    } catch (error) {
      console.warn("[market-gateway] invalid remote config, fallback to registered order:", error instanceof Error ? error.message : String(error));
      return registered;
    }
    if (priority.length === 0) return registered;
    const chosen: QuoteSource[] = [];
    for (const name of priority) {
      const source = registered.find((candidate) => candidate.name === name);
      if (source) chosen.push(source);
    }
    return chosen.length > 0 ? chosen : registered;
  }

  function hkUsEnabled(): boolean {
    try {
      return flags.isEnabled(HK_US_QUOTES_FLAG, false) === true;
    } catch {
      return false;
    }
  }

  function publishFresh(group: MarketGroup, fresh: Map<string, AssetQuote>): void {
    const codes: string[] = [];
    const quotes: AssetQuote[] = [];
    for (const asset of group.assets) {
      const quote = fresh.get(toAssetId(asset));
      if (quote) {
        codes.push(toStockId(asset));
        quotes.push(quote);
      }
    }
    if (quotes.length === 0) return;
    try {
      bus.publish("market.quote-updated", { codes, quotes });
    } catch (error) {
      console.error("[market-gateway] publishing market.quote-updated threw:", error);
    }
  }

  async function runGroupFetch(
    group: MarketGroup,
    key: string,
    sources: QuoteSource[],
    spacingMs: number,
    pending: { sent: boolean },
  ): Promise<AssetQuote[]> {
    await pacer.acquire(key, spacingMs);
    pending.sent = true;
    const filled = new Map<string, AssetQuote>();
    const fresh = new Map<string, AssetQuote>();
    const errors: SourceError[] = [];
    for (const source of sources) {
      const missing = group.assets.filter((asset) => !filled.has(toAssetId(asset)));
      if (missing.length === 0) break;
      const breaker = breakerFor(source.name, group.market);
      if (!breaker.canExecute()) continue;
      try {
        const reply = await source.fetchAssetQuotes(missing);
        const accepted = validateSourceQuotes(reply, missing, source.name);
        for (const quote of accepted) {
          const id = toAssetId(quote);
          filled.set(id, quote);
          if (!quote.isStale) {
            fresh.set(id, quote);
            quoteCopies.write(`${QUOTE_CACHE_PREFIX}${id}`, quote, QUOTE_CACHE_TTL_MS);
          }
        }
        breaker.recordSuccess();
      } catch (error) {
        const wrapped = wrapError(error, source.name);
        errors.push(wrapped);
        breaker.recordFailure();
        console.warn(`[market] quote source "${source.name}" failed (code=${wrapped.code}): ${wrapped.message}`);
      }
    }
    publishFresh(group, fresh);
    const stillMissing = group.assets.filter((asset) => !filled.has(toAssetId(asset)));
    if (stillMissing.length > 0) {
      const cause =
        errors.length > 0
          ? errors[errors.length - 1]
          : new SourceError("ALL_SOURCES_FAILED", "market", "candidate sources were skipped or returned only partial quotes");
      quoteCopies.flush();
      for (const [id, quote] of readCachedQuotes(stillMissing, cause)) filled.set(id, quote);
    }
    if (filled.size === 0) {
      throw new SourceError("ALL_SOURCES_FAILED", "market+cache", "quote sources failed and no usable cache was found", errors);
    }
    const ordered: AssetQuote[] = [];
    for (const asset of group.assets) {
      const quote = filled.get(toAssetId(asset));
      if (quote) ordered.push(quote);
    }
    return ordered;
  }

  async function fetchGroup(group: MarketGroup, sources: QuoteSource[], spacingMs: number, expedite: boolean): Promise<AssetQuote[]> {
    const capable = sources.filter(
      (source) => source.capabilities.markets.includes(group.market) && source.capabilities.maxBatchSize >= group.assets.length,
    );
    if (capable.length === 0) {
      const cause = new SourceError(
        "NO_CAPABLE_SOURCE",
        "market",
        `no quote source can handle market=${group.market} for ${group.assets.length} assets`,
      );
      quoteCopies.flush();
      const copies = readCachedQuotes(group.assets, cause);
      if (copies.size === 0) throw cause;
      return group.assets.map((asset) => copies.get(toAssetId(asset))).filter((quote): quote is AssetQuote => quote !== undefined);
    }
    const key = group.assets
      .map((asset) => toAssetId(asset))
      .sort()
      .join(",");
    // A fetch still waiting for its turn goes now; one sent before is of the time before.
    if (expedite) pacer.expedite(key);
    const shared = inFlight.get(key);
    if (shared && !(expedite && shared.sent)) return shared.run;
    const pending = { run: Promise.resolve<AssetQuote[]>([]), sent: false };
    const run = runGroupFetch(group, key, capable, spacingMs, pending).finally(() => {
      if (inFlight.get(key) === pending) inFlight.delete(key);
    });
    pending.run = run;
    inFlight.set(key, pending);
    return run;
  }

  async function fetchQuotes(items: readonly unknown[], options: FetchQuotesOptions = {}): Promise<AssetQuote[]> {
    if (!Array.isArray(items) || items.length === 0) {
      throw new SourceError("SOURCE_EMPTY", "market", "assets must be a non-empty array");
    }
    if (items.length > MAX_BATCH_SIZE) {
      throw new SourceError("SOURCE_UNAVAILABLE", "market", `assets length ${items.length} exceeds MAX_BATCH_SIZE=${MAX_BATCH_SIZE}`);
    }
    const assets = items.map(toQuoteAsset);
    const ids = new Set<string>();
    for (const asset of assets) {
      const id = toAssetId(asset);
      if (ids.has(id)) throw new SourceError("SOURCE_UNAVAILABLE", "market", "duplicate AssetKey in request");
      ids.add(id);
    }
    if (!hkUsEnabled() && assets.some((asset) => asset.market === "hk" || asset.market === "us")) {
      throw new SourceError("NO_CAPABLE_SOURCE", "market", "HK/US market data is disabled by feature flag");
    }
    const spacing = options.refetchSpacingMs ?? DEFAULT_REFETCH_SPACING_MS;
    const sources = effectiveQuoteSources();
    const groups: MarketGroup[] = [];
    for (const asset of assets) {
      let group = groups.find((candidate) => candidate.market === asset.market);
      if (!group) {
        group = { market: asset.market, assets: [] };
        groups.push(group);
      }
      group.assets.push(asset);
    }
    const outcomes = await Promise.allSettled(groups.map((group) => fetchGroup(group, sources, spacing, options.expedite === true)));
    const merged = new Map<string, AssetQuote>();
    const errors: unknown[] = [];
    for (const outcome of outcomes) {
      if (outcome.status === "fulfilled") {
        for (const quote of outcome.value) merged.set(toAssetId(quote), quote);
      } else {
        errors.push(outcome.reason);
      }
    }
    if (merged.size === 0) {
      throw new SourceError("ALL_SOURCES_FAILED", "market", "all market quote batches failed and no usable cache was found", errors);
    }
    const result: AssetQuote[] = [];
    for (const asset of assets) {
      const quote = merged.get(toAssetId(asset));
      if (quote) result.push(quote);
    }
    return result;
  }

  async function searchStocks(query: string, options: SearchStocksOptions = {}): Promise<SearchResult[]> {
    const text = typeof query === "string" ? query.trim() : "";
    if (text.length === 0) return [];
    const enabled = hkUsEnabled();
    if (!enabled && options.markets?.some((market) => market === "hk" || market === "us")) {
      throw new SourceError("NO_CAPABLE_SOURCE", "market", "HK/US market data is disabled by feature flag");
    }
    const limit = clampSearchLimit(options.limit);
    const markets: readonly string[] = options.markets ? [...options.markets] : enabled ? [...A_SHARE_MARKETS, "hk", "us"] : [...A_SHARE_MARKETS];
    const capable = searchSources.filter(
      (source) =>
        markets.every((market) => isMarket(market) && source.capabilities.markets.includes(market)) &&
        source.capabilities.maxBatchSize >= limit,
    );
    if (capable.length === 0) {
      throw new SourceError("NO_CAPABLE_SOURCE", "market", `no search source can handle markets=${markets.join(",")}`);
    }
    const failures: SourceError[] = [];
    for (const source of capable) {
      try {
        const results = await source.search(text, { limit, markets });
        return results.filter((result) => result.instrumentType === "stock" || result.instrumentType === "etf").slice(0, limit);
      } catch (error) {
        const wrapped = wrapError(error, source.name);
        failures.push(wrapped);
        console.warn(`[market] search source "${source.name}" failed (code=${wrapped.code}): ${wrapped.message}`);
      }
    }
    throw new SourceError(
      "ALL_SOURCES_FAILED",
      "market",
      `all search sources failed: ${failures.map((failure) => `${failure.source}/${failure.code}`).join(" → ")}`,
      failures,
    );
  }

  return Object.freeze({ fetchQuotes, searchStocks });
}

const PREFERENCES = ["auto", "eastmoney", "tencent", "sina", "tdx", "yahoo"] as const;
export type QuoteSourcePreference = (typeof PREFERENCES)[number];

export function readQuoteSourcePreference(): QuoteSourcePreference {
  try {
    const raw = globalThis.localStorage?.getItem(QUOTE_SOURCE_PREFERENCE_KEY);
    if (typeof raw !== "string") return "auto";
    const value = raw.trim().toLowerCase();
    return (PREFERENCES as readonly string[]).includes(value) ? (value as QuoteSourcePreference) : "auto";
  } catch {
    return "auto";
  }
}

export function quoteSourcesForPreference(preference: QuoteSourcePreference): QuoteSource[] {
  if (preference === "auto") {
    return (["eastmoney", "tencent", "yahoo", "sina"] as QuoteProvider[]).map(NativeQuoteSource);
  }
  return [NativeQuoteSource(preference)];
}

/** The application's one gateway; the preference is read once, at page load. */
export const marketGateway: MarketGateway = createMarketGateway({
  bus: appEventBus,
  flags: featureFlagRegistry,
  quoteSources: quoteSourcesForPreference(readQuoteSourcePreference()),
  searchSources: [NativeSearchSource()],
});
