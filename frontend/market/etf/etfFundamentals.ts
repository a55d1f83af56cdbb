// ETF fundamentals on the page: the loader of "fetch_etf_fundamentals" with
// its 30-minute memory cache, and the checks a reply must pass before it is
// shown. A reply that fails any check is refused whole with a plain message.

import { invoke, isDesktopShell } from "../../desktop/bridge";
import { normalizeAssetKey, toAssetId, type AssetKey, type Currency } from "../assets";
import { monotonicNow } from "../monotonicClock";

export const ETF_SECTIONS = ["nav", "iopv", "premiumDiscount", "aum", "fees", "holdings"] as const;
export type EtfSection = (typeof ETF_SECTIONS)[number];

export interface EtfHolding {
  rank: number;
  name: string;
  symbol?: string;
  identifier?: string;
  weightPercent?: number;
  shares?: number;
  marketValue?: number;
  currency?: Currency;
}

export interface EtfFees {
  expenseRatioPercent?: number;
  managementFeePercent?: number;
  custodianFeePercent?: number;
  serviceFeePercent?: number;
}

export interface EtfDataSource {
  name: string;
  url: string;
  dataDate?: string;
}

export interface EtfFundamentals {
  kind: "etfFundamentals";
  asset: AssetKey;
  name: string;
  dataDate?: string;
  marketPrice?: number;
  priceAsOf?: string;
  navPerShare?: number;
  navAsOf?: string;
  iopv?: number;
  iopvAsOf?: string;
  premiumDiscountPercent?: number;
  aum?: number;
  aumCurrency?: Currency;
  aumAsOf?: string;
  fees?: EtfFees;
  holdings: EtfHolding[];
  holdingsAsOf?: string;
  sources: EtfDataSource[];
  missingSections: string[];
  limitations: string[];
  warnings: string[];
  degraded: boolean;
  isStale: boolean;
}

export const ETF_FRESH_MS = 30 * 60 * 1000;
const PREMIUM_TOLERANCE = 0.0002;

const FORMAT_ERROR = "ETF基金资料返回格式异常";
const FIELD_FORMAT_ERROR = "ETF基金资料字段格式异常";

type Plain = Record<string, unknown>;

function isPlainObject(value: unknown): value is Plain {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function present(value: unknown): boolean {
  return value !== null && value !== undefined;
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function isCurrencyCode(value: unknown): value is Currency {
  return value === "CNY" || value === "HKD" || value === "USD";
}

/** "YYYY-MM-DD" naming a real day of the proleptic Gregorian calendar. */
export function isCalendarDate(text: unknown): text is string {
  if (typeof text !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(text)) return false;
  const [year, month, day] = text.split("-").map(Number);
  if (month < 1 || month > 12 || day < 1) return false;
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  const days = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
  return day <= days;
}

function trimmedText(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const text = value.trim();
  return text === "" ? null : text;
}

// A number field of a record: absent is fine, anything else must be in range.
function rangedNumber(record: Plain, field: string, min: number, max: number): number | undefined {
  const value = record[field];
  if (!present(value)) return undefined;
  if (!isFiniteNumber(value) || value < min || value > max) throw new Error(`ETF基金资料字段异常: ${field}`);
  return value;
}

function checkHolding(value: unknown): EtfHolding | null {
  if (!isPlainObject(value)) return null;
  const rank = value.rank;
  if (typeof rank !== "number" || !Number.isInteger(rank) || rank < 1) return null;
  const name = trimmedText(value.name);
  if (name === null) return null;
  const holding: EtfHolding = { rank, name };
  for (const field of ["symbol", "identifier"] as const) {
    if (!present(value[field])) continue;
    const text = trimmedText(value[field]);
    if (text === null) return null;
    holding[field] = text;
  }
  const weight = rangedNumber(value, "weightPercent", 0, 100);
  const shares = rangedNumber(value, "shares", 0, Infinity);
  const marketValue = rangedNumber(value, "marketValue", 0, Infinity);
  if (weight !== undefined) holding.weightPercent = weight;
  if (shares !== undefined) holding.shares = shares;
  if (marketValue !== undefined) holding.marketValue = marketValue;
  if (present(value.currency)) {
    if (!isCurrencyCode(value.currency)) return null;
    holding.currency = value.currency;
  }
  return holding;
}

function checkSource(value: unknown): EtfDataSource | null {
  if (!isPlainObject(value) || typeof value.name !== "string" || typeof value.url !== "string") return null;
  let url: URL;
  try {
    url = new URL(value.url);
  } catch {
    return null;
  }
  if (url.protocol !== "https:") return null;
  const source: EtfDataSource = { name: value.name, url: value.url };
  if (present(value.dataDate)) {
    if (!isCalendarDate(value.dataDate)) return null;
    source.dataDate = value.dataDate;
  }
  return source;
}

function checkFees(value: unknown): EtfFees | null {
  if (!isPlainObject(value)) return null;
  const fees: EtfFees = {};
  for (const field of ["expenseRatioPercent", "managementFeePercent", "custodianFeePercent", "serviceFeePercent"] as const) {
    const number = rangedNumber(value, field, 0, 100);
    if (number !== undefined) fees[field] = number;
  }
  return Object.keys(fees).length === 0 ? null : fees;
}

function textList(value: unknown[]): string[] {
  if (!value.every((entry) => typeof entry === "string")) throw new Error(FIELD_FORMAT_ERROR);
  return [...(value as string[])];
}

const DATE_FIELDS = ["dataDate", "priceAsOf", "navAsOf", "iopvAsOf", "aumAsOf", "holdingsAsOf"] as const;
const NON_NEGATIVE_FIELDS = ["marketPrice", "navPerShare", "iopv", "aum"] as const;

/** Checks a back-end reply for the requested asset; throws with a plain message. */
export function validateEtfFundamentals(reply: unknown, requested: AssetKey): EtfFundamentals {
  if (!isPlainObject(reply) || reply.kind !== "etfFundamentals") throw new Error(FORMAT_ERROR);
  const asset = isPlainObject(reply.asset) ? normalizeAssetKey(reply.asset) : null;
  if (
    asset === null ||
    toAssetId(asset) !== toAssetId(requested) ||
    typeof reply.name !== "string" ||
    !Array.isArray(reply.holdings) ||
    !Array.isArray(reply.sources) ||
    !Array.isArray(reply.missingSections) ||
    !Array.isArray(reply.limitations) ||
    !Array.isArray(reply.warnings) ||
    typeof reply.degraded !== "boolean" ||
    typeof reply.isStale !== "boolean"
  ) {
    throw new Error(FORMAT_ERROR);
  }

  const holdings = reply.holdings.map(checkHolding);
  const sources = reply.sources.map(checkSource);
  const fees = present(reply.fees) ? checkFees(reply.fees) : undefined;
  if (holdings.includes(null) || sources.includes(null) || fees === null) throw new Error(FIELD_FORMAT_ERROR);

  const bundle: EtfFundamentals = {
    kind: "etfFundamentals",
    asset,
    name: reply.name.trim() || requested.symbol,
    holdings: holdings as EtfHolding[],
    sources: sources as EtfDataSource[],
    missingSections: textList(reply.missingSections),
    limitations: textList(reply.limitations),
    warnings: textList(reply.warnings),
    degraded: reply.degraded,
    isStale: reply.isStale,
  };

  for (const field of DATE_FIELDS) {
    const value = reply[field];
    if (!present(value)) continue;
    if (!isCalendarDate(value)) throw new Error(`ETF基金资料日期字段异常: ${field}`);
    bundle[field] = value;
  }
  for (const field of NON_NEGATIVE_FIELDS) {
    const value = reply[field];
    if (!present(value)) continue;
    if (!isFiniteNumber(value) || value < 0) throw new Error(`ETF基金资料数值字段异常: ${field}`);
    bundle[field] = value;
  }
  if (present(reply.premiumDiscountPercent)) {
    if (!isFiniteNumber(reply.premiumDiscountPercent)) throw new Error("ETF基金资料数值字段异常: premiumDiscountPercent");
    bundle.premiumDiscountPercent = reply.premiumDiscountPercent;
  }
  if (present(reply.aumCurrency)) {
    if (!isCurrencyCode(reply.aumCurrency)) throw new Error("ETF基金规模币种格式异常");
    bundle.aumCurrency = reply.aumCurrency;
  }
  if (fees !== undefined) bundle.fees = fees;
  checkEtfFundamentalsConsistency(bundle);
  dropImplausibleValues(bundle);
  return bundle;
}

// Upper bounds of what a field can really hold; a larger value is no data.
const PLAUSIBLE_MAX = { marketPrice: 1e6, navPerShare: 1e6, iopv: 1e6, aum: 1e15, premiumDiscountPercent: 1e3 } as const;
const AS_OF: Partial<Record<keyof typeof PLAUSIBLE_MAX, "navAsOf" | "iopvAsOf" | "aumAsOf">> = {
  navPerShare: "navAsOf",
  iopv: "iopvAsOf",
  aum: "aumAsOf",
};

/**
 * A value beyond what its field can hold (1e300 as a net value) is a gap like
 * any missing one: dropped with its date, its section counted among the
 * missing, and a premium that leans on a dropped price or IOPV goes with it.
 */
function dropImplausibleValues(bundle: EtfFundamentals): void {
  const fields = Object.keys(PLAUSIBLE_MAX) as Array<keyof typeof PLAUSIBLE_MAX>;
  const dropped = fields.filter((field) => {
    const value = bundle[field];
    return value !== undefined && !(Math.abs(value) < PLAUSIBLE_MAX[field]);
  });
  if (dropped.length === 0) return;
  for (const field of dropped) {
    delete bundle[field];
    const asOf = AS_OF[field];
    if (asOf) delete bundle[asOf];
    if (field === "aum") delete bundle.aumCurrency;
  }
  if (bundle.marketPrice === undefined || bundle.iopv === undefined) delete bundle.premiumDiscountPercent;
  const gaps: Array<[EtfSection, boolean]> = [
    ["nav", bundle.navPerShare === undefined],
    ["iopv", bundle.iopv === undefined],
    ["premiumDiscount", bundle.premiumDiscountPercent === undefined],
    ["aum", bundle.aum === undefined],
  ];
  for (const [section, missing] of gaps) {
    if (missing && !bundle.missingSections.includes(section)) bundle.missingSections.push(section);
  }
  bundle.degraded = true;
}

/** The cross-field rules of a validated bundle; throws on the first that fails. */
export function checkEtfFundamentalsConsistency(bundle: EtfFundamentals): void {
  const ranks = new Set(bundle.holdings.map((holding) => holding.rank));
  if (ranks.size !== bundle.holdings.length) throw new Error("ETF基金持仓序号重复");

  const missing: Record<EtfSection, boolean> = {
    nav: bundle.navPerShare === undefined,
    iopv: bundle.iopv === undefined,
    premiumDiscount: bundle.premiumDiscountPercent === undefined,
    aum: bundle.aum === undefined,
    fees: bundle.fees === undefined,
    holdings: bundle.holdings.length === 0,
  };
  for (const section of ETF_SECTIONS) {
    if (bundle.missingSections.includes(section) !== missing[section]) {
      throw new Error(`ETF基金资料缺口状态不一致: ${section}`);
    }
  }
  if (bundle.degraded !== (bundle.isStale || bundle.missingSections.length > 0)) {
    throw new Error("ETF基金资料降级状态不一致");
  }
  if (bundle.navPerShare !== undefined && bundle.navAsOf === undefined) throw new Error("ETF单位净值缺少截至日期");
  if (bundle.iopv !== undefined && bundle.iopvAsOf === undefined) throw new Error("ETF IOPV缺少截至日期");
  if (bundle.aum !== undefined && (bundle.aumAsOf === undefined || bundle.aumCurrency !== bundle.asset.currency)) {
    throw new Error("ETF基金规模缺少日期或币种不一致");
  }
  if (bundle.holdings.length > 0 && bundle.holdingsAsOf === undefined) throw new Error("ETF持仓缺少截至日期");
  const { premiumDiscountPercent: premium, marketPrice: price, iopv } = bundle;
  if (premium !== undefined) {
    if (price === undefined || iopv === undefined || !(price > 0) || !(iopv > 0)) {
      throw new Error("ETF溢折价缺少同响应市价或IOPV");
    }
    if (Math.abs((price / iopv - 1) * 100 - premium) > PREMIUM_TOLERANCE) throw new Error("ETF溢折价计算口径不一致");
  }
}

interface CacheEntry {
  fetchedAt: number;
  value: EtfFundamentals;
}

const etfFundamentalsCache = new Map<string, CacheEntry>();
const etfFundamentalsInFlight = new Map<string, Promise<EtfFundamentals>>();

/** Forgets every cached answer and request in flight (tests). */
export function resetEtfFundamentalsCache(): void {
  etfFundamentalsCache.clear();
  etfFundamentalsInFlight.clear();
}

/**
 * The fundamentals of one ETF: a cached answer younger than 30 minutes
 * (unless forced), else the back end's, shared with any request already in
 * flight for the same asset. Every answer is the caller's own copy.
 */
export async function loadEtfFundamentals(asset: unknown, options: { force?: boolean } = {}): Promise<EtfFundamentals> {
  const requested = normalizeAssetKey(asset);
  if (requested === null) throw new Error("证券身份格式无效");
  if (requested.instrumentType !== "etf") throw new Error("基金资料仅支持ETF");
  if (!isDesktopShell()) throw new Error("ETF基金资料仅在桌面客户端中可用");

  const key = toAssetId(requested);
  const cached = etfFundamentalsCache.get(key);
  if (!options.force && cached && monotonicNow() - cached.fetchedAt < ETF_FRESH_MS) return structuredClone(cached.value);

  const inFlight = etfFundamentalsInFlight.get(key);
  if (inFlight) return structuredClone(await inFlight);

  const request = (async () => {
    // A forced load also asks the back end past a copy it built while a source was down.
    const reply = await invoke<unknown>("fetch_etf_fundamentals", options.force ? { asset: requested, force: true } : { asset: requested });
    const value = validateEtfFundamentals(reply, requested);
    if (value.isStale) {
      etfFundamentalsCache.delete(key);
    } else {
      etfFundamentalsCache.set(key, { fetchedAt: monotonicNow(), value });
    }
    return value;
  })();
  etfFundamentalsInFlight.set(key, request);
  const settled = () => {
    if (etfFundamentalsInFlight.get(key) === request) etfFundamentalsInFlight.delete(key);
  };
  request.then(settled, settled);
  return structuredClone(await request);
}
