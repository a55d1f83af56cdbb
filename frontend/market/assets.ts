// The page's model of a security's identity and the one error type of the
// quote and search road. Every asset the page uses has just been built by
// normalizeAssetKey; nothing else here throws except toAssetId.

export const MARKETS = ["sh", "sz", "bj", "hk", "us"] as const;
export type Market = (typeof MARKETS)[number];
export const A_SHARE_MARKETS: readonly Market[] = Object.freeze(["sh", "sz", "bj"] as Market[]);
export type AShareMarket = "sh" | "sz" | "bj";

export const INSTRUMENT_TYPES = ["stock", "etf"] as const;
export type InstrumentType = (typeof INSTRUMENT_TYPES)[number];

export const CURRENCIES = ["CNY", "HKD", "USD"] as const;
export type Currency = (typeof CURRENCIES)[number];

export interface TencentProviderIds {
  readonly quote: string;
  readonly kline: string;
}

export interface ProviderIds {
  readonly eastmoney: string;
  readonly tencent?: TencentProviderIds;
  readonly sina?: string;
}

export interface AssetKey {
  readonly market: Market;
  readonly symbol: string;
  readonly instrumentType: InstrumentType;
  readonly venue?: string;
  readonly currency: Currency;
  readonly providerIds: ProviderIds;
}

export interface MarketProfile {
  readonly currency: Currency;
  readonly timezone: string;
}

export function isMarket(value: unknown): value is Market {
  return typeof value === "string" && (MARKETS as readonly string[]).includes(value);
}

export function isAShareMarket(value: unknown): value is AShareMarket {
  return value === "sh" || value === "sz" || value === "bj";
}

export function isInstrumentType(value: unknown): value is InstrumentType {
  return typeof value === "string" && (INSTRUMENT_TYPES as readonly string[]).includes(value);
}

export function isCurrency(value: unknown): value is Currency {
  return typeof value === "string" && (CURRENCIES as readonly string[]).includes(value);
}

export function currencyOfMarket(market: Market): Currency {
  if (market === "hk") return "HKD";
  if (market === "us") return "USD";
  return "CNY";
}

export function getMarketProfile(market: Market): MarketProfile {
  if (market === "hk") return { currency: "HKD", timezone: "Asia/Hong_Kong" };
  if (market === "us") return { currency: "USD", timezone: "America/New_York" };
  return { currency: "CNY", timezone: "Asia/Shanghai" };
}

const A_SHARE_SYMBOL = /^[0-9]{6}$/;
const HK_SYMBOL = /^[0-9]{1,5}$/;
const US_SYMBOL = /^[A-Z][A-Z0-9.-]{0,19}$/;

export function normalizeSymbol(market: unknown, symbol: unknown): string | null {
  if (typeof symbol !== "string") return null;
  const text = symbol.trim();
  switch (market) {
    case "sh":
    case "sz":
    case "bj":
      return A_SHARE_SYMBOL.test(text) ? text : null;
    case "hk":
      return HK_SYMBOL.test(text) ? text.padStart(5, "0") : null;
    case "us": {
      const upper = text.toUpperCase();
      return US_SYMBOL.test(upper) ? upper : null;
    }
    default:
      return null;
  }
}

export function toAssetId(asset: { market: string; symbol: string }): string {
  const symbol = normalizeSymbol(asset.market, asset.symbol);
  if (symbol === null) {
    throw new Error(`invalid ${asset.market} asset symbol: ${asset.symbol}`);
  }
  return `${asset.market}:${symbol}`;
}

export function toStockId(asset: { market: string; symbol: string }): string {
  const symbol = normalizeSymbol(asset.market, asset.symbol) ?? asset.symbol;
  return `${asset.market}.${symbol}`;
}

const ASSET_ID_TEXT = /^(sh|sz|bj|hk|us)[:.]([^:]+)$/i;

export function parseAssetId(text: unknown): { market: Market; symbol: string } | null {
  if (typeof text !== "string") return null;
  const match = ASSET_ID_TEXT.exec(text.trim());
  if (!match) return null;
  const market = match[1].toLowerCase() as Market;
  const symbol = normalizeSymbol(market, match[2]);
  return symbol === null ? null : { market, symbol };
}

export function inferAShareMarket(code: unknown): AShareMarket | null {
  if (typeof code !== "string" || !A_SHARE_SYMBOL.test(code)) return null;
  if (code.startsWith("920") || code.startsWith("4") || code.startsWith("8")) return "bj";
  if (code.startsWith("5") || code.startsWith("6") || code.startsWith("9")) return "sh";
  return "sz";
}

export const ETF_CODE_PREFIXES: readonly string[] = Object.freeze([
  "158", "159", "510", "511", "512", "513", "515", "516", "517",
  "518", "520", "530", "560", "561", "562", "563", "588", "589",
]);

export function inferInstrumentType(code: unknown): InstrumentType {
  if (typeof code === "string" && A_SHARE_SYMBOL.test(code) && ETF_CODE_PREFIXES.includes(code.slice(0, 3))) {
    return "etf";
  }
  return "stock";
}

function freezeIds(ids: ProviderIds): ProviderIds {
  const out: { eastmoney: string; tencent?: TencentProviderIds; sina?: string } = { eastmoney: ids.eastmoney };
  if (ids.tencent) out.tencent = Object.freeze({ quote: ids.tencent.quote, kline: ids.tencent.kline });
  if (ids.sina !== undefined) out.sina = ids.sina;
  return Object.freeze(out);
}

export function aShareProviderIds(market: AShareMarket, symbol: string): ProviderIds {
  const eastmoney = `${market === "sh" ? "1" : "0"}.${symbol}`;
  const local = `${market}${symbol}`;
  return freezeIds({ eastmoney, tencent: { quote: local, kline: local }, sina: local });
}

// Keys built here are deeply frozen and already normal: normalising one again
// would only build the same key, which a poll would otherwise do several
// times for every row.
const normalizedKeys = new WeakSet<object>();

function isNormalizedKey(value: object): value is AssetKey {
  return normalizedKeys.has(value);
}

// Frozen values built around a normal key (a quote carries its asset's
// identity fields as they stand): normalising one gives that key again.
const carriedKeys = new WeakMap<object, AssetKey>();

/** Notes that a frozen `value` carries exactly the identity of `key`; only a key built here counts. */
export function noteCarriedKey(value: object, key: AssetKey): void {
  if (Object.isFrozen(value) && isNormalizedKey(key)) carriedKeys.set(value, key);
}

function buildAssetKey(
  market: Market,
  symbol: string,
  instrumentType: InstrumentType,
  venue: string | undefined,
  currency: Currency,
  providerIds: ProviderIds,
): AssetKey {
  const key: AssetKey = {
    market,
    symbol,
    instrumentType,
    ...(venue !== undefined ? { venue } : {}),
    currency,
    providerIds: freezeIds(providerIds),
  };
  Object.freeze(key);
  normalizedKeys.add(key);
  return key;
}

const LEGACY_PREFIXED = /^(sh|sz|bj)[:.]?([0-9]{6})$/;

export function parseLegacyStockCode(text: unknown, marketHint?: AShareMarket | null): AssetKey | null {
  if (typeof text !== "string") return null;
  const lowered = text.trim().toLowerCase();
  let written: AShareMarket | null = null;
  let code: string;
  const prefixed = LEGACY_PREFIXED.exec(lowered);
  if (prefixed) {
    written = prefixed[1] as AShareMarket;
    code = prefixed[2];
  } else if (A_SHARE_SYMBOL.test(lowered)) {
    code = lowered;
  } else {
    return null;
  }
  // A hint outside the A-share markets cannot describe a legacy code.
  if (marketHint !== undefined && marketHint !== null && !isAShareMarket(marketHint)) return null;
  const hint = marketHint ?? null;
  if (written !== null && hint !== null && written !== hint) return null;
  const market = hint ?? written ?? inferAShareMarket(code);
  if (market === null) return null;
  return buildAssetKey(market, code, inferInstrumentType(code), undefined, "CNY", aShareProviderIds(market, code));
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function nonEmptyTrimmed(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const text = value.trim();
  return text.length > 0 ? text : null;
}

export function parseProviderIds(value: unknown): ProviderIds | null {
  if (!isPlainObject(value)) return null;
  const eastmoney = nonEmptyTrimmed(value.eastmoney);
  if (eastmoney === null) return null;
  const ids: { eastmoney: string; tencent?: TencentProviderIds; sina?: string } = { eastmoney };
  if (value.tencent !== undefined && value.tencent !== null) {
    if (!isPlainObject(value.tencent)) return null;
    const quote = nonEmptyTrimmed(value.tencent.quote);
    const kline = nonEmptyTrimmed(value.tencent.kline);
    if (quote === null || kline === null) return null;
    ids.tencent = { quote, kline };
  }
  if (value.sina !== undefined && value.sina !== null) {
    const sina = nonEmptyTrimmed(value.sina);
    if (sina === null) return null;
    ids.sina = sina;
  }
  return freezeIds(ids);
}

const US_EXCHANGE_PREFIXES = ["105", "106", "107"];
const US_TENCENT_SUFFIXES = [".AM", ".OQ", ".N"];

export function providerIdsMatch(market: Market, symbol: string, ids: ProviderIds): boolean {
  if (isAShareMarket(market)) {
    const derived = aShareProviderIds(market, symbol);
    if (ids.eastmoney !== derived.eastmoney) return false;
    if (ids.tencent && (ids.tencent.quote !== derived.tencent!.quote || ids.tencent.kline !== derived.tencent!.kline)) {
      return false;
    }
    return ids.sina === undefined || ids.sina === derived.sina;
  }
  if (market === "hk") {
    if (ids.eastmoney !== `116.${symbol}`) return false;
    if (ids.tencent && (ids.tencent.quote !== `hk${symbol}` || ids.tencent.kline !== `hk${symbol}`)) return false;
    return ids.sina === undefined || ids.sina === `rt_hk${symbol}`;
  }
  if (market === "us") {
    const dot = ids.eastmoney.indexOf(".");
    if (dot <= 0) return false;
    if (!US_EXCHANGE_PREFIXES.includes(ids.eastmoney.slice(0, dot))) return false;
    if (ids.eastmoney.slice(dot + 1) !== symbol) return false;
    if (ids.tencent) {
      const quote = ids.tencent.quote;
      if (!quote.startsWith(`${symbol}.`)) return false;
      if (!US_TENCENT_SUFFIXES.includes(quote.slice(symbol.length))) return false;
      if (ids.tencent.kline !== `us${quote}`) return false;
    }
    return ids.sina === undefined || ids.sina === `gb_${symbol.toLowerCase()}`;
  }
  return false;
}

export function normalizeAssetKey(value: unknown): AssetKey | null {
  if (typeof value === "string") return parseLegacyStockCode(value);
  if (!isPlainObject(value)) return null;
  if (isNormalizedKey(value)) return value;
  const carried = carriedKeys.get(value);
  if (carried !== undefined) return carried;
  const code = nonEmptyTrimmed(value.code);
  const marketText = nonEmptyTrimmed(value.market);
  const market = marketText === null ? null : marketText.toLowerCase();
  const symbolText = nonEmptyTrimmed(value.symbol) ?? code;

  if (market === null && code !== null) return parseLegacyStockCode(code);
  if (market === null || !isMarket(market) || symbolText === null) return null;
  const symbol = normalizeSymbol(market, symbolText);
  if (symbol === null) return null;

  const derived = isAShareMarket(market) ? parseLegacyStockCode(symbol, market) : null;

  if (value.instrumentType !== undefined && !isInstrumentType(value.instrumentType)) return null;
  if (value.currency !== undefined && !isCurrency(value.currency)) return null;
  const instrumentType = (value.instrumentType as InstrumentType | undefined) ?? derived?.instrumentType;
  const currency = (value.currency as Currency | undefined) ?? derived?.currency ?? currencyOfMarket(market);

  let providerIds: ProviderIds | undefined;
  if (value.providerIds !== undefined) {
    const parsed = parseProviderIds(value.providerIds);
    if (parsed === null) return null;
    providerIds = parsed;
  } else {
    providerIds = derived?.providerIds;
  }

  if (instrumentType === undefined || providerIds === undefined) return null;
  if (currency !== currencyOfMarket(market)) return null;
  if (!providerIdsMatch(market, symbol, providerIds)) return null;

  let venue: string | undefined;
  if (value.venue !== undefined && value.venue !== null) {
    const text = nonEmptyTrimmed(value.venue);
    if (text === null) return null;
    venue = text.toUpperCase();
  }
  return buildAssetKey(market, symbol, instrumentType, venue, currency, providerIds);
}

/** Copies only the identity fields of an asset, in their fixed order. */
export function assetKeyOf(asset: AssetKey): AssetKey {
  return buildAssetKey(asset.market, asset.symbol, asset.instrumentType, asset.venue, asset.currency, asset.providerIds);
}

const TIMEOUT_TEXT = /timeout|timed?\s*out|超时|超过\s*[0-9]+(?:\.[0-9]+)?\s*(?:ms|毫秒)/i;

export function isTimeoutMessage(text: unknown): boolean {
  return typeof text === "string" && TIMEOUT_TEXT.test(text);
}

export const SOURCE_ERROR_CODES = [
  "SOURCE_TIMEOUT",
  "SOURCE_EMPTY",
  "SOURCE_RATE_LIMITED",
  "SOURCE_SCHEMA_CHANGED",
  "SOURCE_UNAVAILABLE",
  "ALL_SOURCES_FAILED",
  "NO_CAPABLE_SOURCE",
  "NETWORK_ERROR",
  "PERMISSION_DENIED",
] as const;
export type SourceErrorCode = (typeof SOURCE_ERROR_CODES)[number];

export function isSourceErrorCode(value: unknown): value is SourceErrorCode {
  return typeof value === "string" && (SOURCE_ERROR_CODES as readonly string[]).includes(value);
}

export class SourceError extends Error {
  readonly code: SourceErrorCode;
  readonly source: string;
  override readonly cause?: unknown;

  constructor(code: SourceErrorCode, source: string, message: string, cause?: unknown) {
    super(message);
    this.name = "SourceError";
    this.code = code;
    this.source = source;
    if (cause !== undefined) this.cause = cause;
  }
}

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

export function toQuoteSourceError(rejection: unknown, sourceName: string): SourceError {
  if (typeof rejection === "object" && rejection !== null) {
    const record = rejection as Record<string, unknown>;
    const message = typeof record.message === "string" ? record.message : jsonText(rejection);
    if (isSourceErrorCode(record.code)) return new SourceError(record.code, sourceName, message, rejection);
    if (isTimeoutMessage(message)) return new SourceError("SOURCE_TIMEOUT", sourceName, message, rejection);
  }
  if (rejection instanceof Error) {
    const code = isTimeoutMessage(rejection.message) ? "SOURCE_TIMEOUT" : "NETWORK_ERROR";
    return new SourceError(code, sourceName, rejection.message, rejection);
  }
  const message = typeof rejection === "string" ? rejection : "unknown invoke failure";
  const code = isTimeoutMessage(message) ? "SOURCE_TIMEOUT" : "NETWORK_ERROR";
  return new SourceError(code, sourceName, message, rejection);
}

export function toSearchSourceError(rejection: unknown, sourceName: string): SourceError {
  if (typeof rejection === "object" && rejection !== null) {
    const record = rejection as Record<string, unknown>;
    if (isSourceErrorCode(record.code)) {
      const message = typeof record.message === "string" ? record.message : jsonText(rejection);
      return new SourceError(record.code, sourceName, message, rejection);
    }
  }
  if (rejection instanceof Error) return new SourceError("NETWORK_ERROR", sourceName, rejection.message, rejection);
  if (typeof rejection === "string") return new SourceError("NETWORK_ERROR", sourceName, rejection, rejection);
  return new SourceError("NETWORK_ERROR", sourceName, "unknown invoke failure", rejection);
}
