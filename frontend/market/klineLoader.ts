// The page's only road to candlestick bars: asset checks, a memory cache and
// a one-day stored copy of every series, one shared request per series,
// spaced repeats, and bar checks on every reply and every stored copy.

import { invoke as bridgeInvoke, isDesktopShell as bridgeIsDesktopShell } from "../desktop/bridge";
import {
  getMarketProfile,
  isAShareMarket,
  normalizeAssetKey,
  parseLegacyStockCode,
  toAssetId,
  type AssetKey,
} from "./assets";
import { asError } from "./errorText";
import { monotonicNow, storedStampAge } from "./monotonicClock";
import { createRefetchPacer, type RefetchPacer } from "./refetchPacer";
import { HK_US_QUOTES_FLAG, featureFlagRegistry, type FlagReader } from "./shellServices";

export type KlinePeriod = "minute" | "day" | "week" | "month";

export interface KlineBar {
  ts: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
  amount: number;
}

export interface KlineCacheEntry {
  fetchedAt: number;
  bars: KlineBar[];
  /** What a view added to the bars since they were fetched, as it handed them back (`keepShown`). */
  live?: unknown;
}

export interface LoadKlineOptions {
  market?: string;
  force?: boolean;
  /**
   * A step of the wall clock or a new trading day: whatever was fetched before
   * is of another time, so the series' spacing is skipped once and no request
   * sent before is shared.
   */
  expedite?: boolean;
}

export const KLINE_CACHE_VERSION = "public-v1";
export const KLINE_STORAGE_PREFIX = "cache:kline:";
export const KLINE_FRESH_MS = 300_000;
export const KLINE_FALLBACK_MAX_AGE_MS = 86_400_000;
// The same spacing as the gateway's repeated fetches.
export const KLINE_REFETCH_SPACING_MS = 30_000;

const BAR_FIELDS = ["ts", "open", "high", "low", "close", "volume", "amount"] as const;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function readBar(value: unknown): KlineBar | null {
  if (!isRecord(value)) return null;
  const bar: Record<string, number> = {};
  for (const field of BAR_FIELDS) {
    const number = value[field];
    if (typeof number !== "number" || !Number.isFinite(number)) return null;
    bar[field] = number;
  }
  const { ts, open, high, low, close, volume, amount } = bar as unknown as KlineBar;
  if (ts <= 0 || open < 0 || high < 0 || low < 0 || close < 0 || volume < 0 || amount < 0) return null;
  if (high < Math.max(open, close) || low > Math.min(open, close) || high < low) return null;
  return { ts, open, high, low, close, volume, amount };
}

/** Keeps the usable bars in time order, the first of equal times only. */
export function validateKlineBars(value: unknown): KlineBar[] {
  if (!Array.isArray(value)) throw new Error("K线接口返回格式异常");
  const kept: KlineBar[] = [];
  for (const item of value) {
    const bar = readBar(item);
    if (bar) kept.push(bar);
  }
  kept.sort((a, b) => a.ts - b.ts);
  return kept.filter((bar, index) => index === 0 || bar.ts !== kept[index - 1].ts);
}

export function klineCacheKey(asset: AssetKey, period: KlinePeriod): string {
  const adjust = asset.market === "hk" || asset.market === "us" ? "raw" : "qfq";
  return [toAssetId(asset), period, adjust, "regular", getMarketProfile(asset.market).timezone, KLINE_CACHE_VERSION].join(":");
}

interface Pending {
  /** Past the spacing and asked of the back end. */
  sent: boolean;
  bars: Promise<KlineBar[]>;
}

function copyBars(bars: readonly KlineBar[]): KlineBar[] {
  return bars.map((bar) => ({ ...bar }));
}

export interface KlineLoaderDeps {
  invoke?: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  isDesktopShell?: () => boolean;
  flags?: FlagReader;
  /** Wall-clock time: the stamp of a copy, which outlives the page. */
  now?: () => number;
  /** The clock of the refetch spacing. */
  monotonicNow?: () => number;
  storage?: () => Storage | undefined;
}

export type LoadKline = (asset: unknown, period: KlinePeriod, options?: LoadKlineOptions) => Promise<KlineBar[]>;

export interface KlineLoader {
  loadKline: LoadKline;
  /**
   * The bars a view showed of a series it loaded, with what it needs to go on
   * moving them (`live`): a reopen within the copy's freshness shows them as
   * they were, not the fetched bars without the live part. Kept in memory, for
   * the fetch they grew from only.
   */
  keepShown(asset: unknown, period: KlinePeriod, bars: readonly KlineBar[], live: unknown, options?: LoadKlineOptions): void;
  /** The `live` a view kept with the series' bars, or null. */
  keptLive(asset: unknown, period: KlinePeriod, options?: LoadKlineOptions): unknown;
  /** Forgets the memory cache and the in-flight requests (a page reload, for tests and benchmarks). */
  forgetMemory(): void;
}

function browserStorage(): Storage | undefined {
  try {
    return typeof window === "undefined" ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

export function createKlineLoader(deps: KlineLoaderDeps = {}): KlineLoader {
  const invoke = deps.invoke ?? bridgeInvoke;
  const inShell = deps.isDesktopShell ?? bridgeIsDesktopShell;
  const flags = deps.flags ?? featureFlagRegistry;
  const now = deps.now ?? (() => Date.now());
  const spacingClock = deps.monotonicNow ?? monotonicNow;
  const storage = deps.storage ?? browserStorage;
  let memory = new Map<string, KlineCacheEntry>();
  let inFlight = new Map<string, Pending>();
  // The newest request of each key: an older one answering later writes no copy.
  let newest = new Map<string, number>();
  let requests = 0;
  let pacer: RefetchPacer = createRefetchPacer(spacingClock);

  function readStored(key: string): KlineCacheEntry | null {
    try {
      const store = storage();
      if (!store) return null;
      const text = store.getItem(KLINE_STORAGE_PREFIX + key);
      if (text === null) return null;
      const parsed: unknown = JSON.parse(text);
      if (!isRecord(parsed)) return null;
      const fetchedAt = parsed.fetchedAt;
      if (typeof fetchedAt !== "number" || !Number.isFinite(fetchedAt)) return null;
      const bars = validateKlineBars(parsed.bars);
      return bars.length > 0 ? { fetchedAt, bars } : null;
    } catch {
      return null;
    }
  }

  function writeStored(key: string, entry: KlineCacheEntry): void {
    try {
      storage()?.setItem(KLINE_STORAGE_PREFIX + key, JSON.stringify(entry));
    } catch {
      // A full or refused storage only costs the copy for the next launch.
    }
  }

  function checkedAsset(value: unknown, period: KlinePeriod, options: LoadKlineOptions): AssetKey {
    const normalized = normalizeAssetKey(value);
    if (normalized === null) throw new Error("证券身份格式无效");
    if (!inShell()) throw new Error("K线数据仅在桌面客户端中可用");
    if (normalized.market === "hk" || normalized.market === "us") {
      if (!flags.isEnabled(HK_US_QUOTES_FLAG, false)) throw new Error("港美行情功能尚未开放");
      if (normalized.instrumentType !== "stock" && normalized.instrumentType !== "etf") {
        throw new Error(`暂不支持该证券类型: ${String(normalized.instrumentType)}`);
      }
      if (normalized.market === "us" && period === "minute") throw new Error("美股分时暂无可靠免费双源，首期不支持");
    }
    const override = options.market;
    if (override === undefined || override === normalized.market) return normalized;
    const market = String(override).trim().toLowerCase();
    if (!isAShareMarket(market)) throw new Error(`不支持的K线市场: ${override}`);
    const replaced = parseLegacyStockCode(normalized.symbol, market);
    if (replaced === null) throw new Error("证券市场覆盖与代码不匹配");
    return replaced;
  }

  async function request(asset: AssetKey, period: KlinePeriod, key: string, found: KlineCacheEntry | null, pending: Pending): Promise<KlineBar[]> {
    const number = ++requests;
    newest.set(key, number);
    try {
      await pacer.acquire(`kline:${key}`, KLINE_REFETCH_SPACING_MS);
      pending.sent = true;
      const reply = await invoke("fetch_asset_kline", { asset, period });
      const bars = validateKlineBars(reply);
      if (bars.length === 0) throw new Error("暂无可用K线数据");
      if (newest.get(key) === number) {
        const entry = { fetchedAt: now(), bars };
        memory.set(key, entry);
        writeStored(key, entry);
      }
      return bars;
    } catch (failure) {
      // The back end's rejection may be a bare message or an object; callers get an Error.
      const error = asError(failure, "K线加载失败");
      if (found && storedStampAge(found.fetchedAt, now()) < KLINE_FALLBACK_MAX_AGE_MS) {
        console.warn("[market] K线主备源失败，使用持久化缓存", {
          asset: toAssetId(asset),
          period,
          fetchedAt: new Date(found.fetchedAt).toISOString(),
          cause: error.message,
        });
        memory.set(key, found);
        return found.bars;
      }
      throw error;
    }
  }

  async function loadKline(value: unknown, period: KlinePeriod, options: LoadKlineOptions = {}): Promise<KlineBar[]> {
    const asset = checkedAsset(value, period, options);
    const key = klineCacheKey(asset, period);
    const found = memory.get(key) ?? readStored(key);
    if (!options.force && found && storedStampAge(found.fetchedAt, now()) < KLINE_FRESH_MS) {
      memory.set(key, found);
      return copyBars(found.bars);
    }
    let pending = inFlight.get(key);
    // A request still waiting for its turn goes now; one sent before is of the time before.
    if (options.expedite) pacer.expedite(`kline:${key}`);
    if (pending && options.expedite && pending.sent) pending = undefined;
    if (!pending) {
      const started: Pending = { sent: false, bars: Promise.resolve([]) };
      started.bars = request(asset, period, key, found, started);
      pending = started;
      inFlight.set(key, started);
      const settle = () => {
        if (inFlight.get(key) === started) inFlight.delete(key);
      };
      started.bars.then(settle, settle);
    }
    return copyBars(await pending.bars);
  }

  function memoryKey(value: unknown, period: KlinePeriod, options: LoadKlineOptions): string | null {
    try {
      return klineCacheKey(checkedAsset(value, period, options), period);
    } catch {
      return null;
    }
  }

  return {
    loadKline,
    keepShown(value, period, bars, live, options = {}) {
      const key = memoryKey(value, period, options);
      const entry = key === null ? undefined : memory.get(key);
      if (key === null || !entry || bars.length === 0) return;
      memory.set(key, { fetchedAt: entry.fetchedAt, bars: copyBars(bars), live });
    },
    keptLive(value, period, options = {}) {
      const key = memoryKey(value, period, options);
      return (key === null ? undefined : memory.get(key)?.live) ?? null;
    },
    forgetMemory() {
      memory = new Map();
      inFlight = new Map();
      newest = new Map();
      pacer = createRefetchPacer(spacingClock);
    },
  };
}

const pageLoader = createKlineLoader();

export const loadKline: LoadKline = (asset, period, options) => pageLoader.loadKline(asset, period, options);
export const keepShownKline: KlineLoader["keepShown"] = (asset, period, bars, live, options) => pageLoader.keepShown(asset, period, bars, live, options);
export const keptKlineLive: KlineLoader["keptLive"] = (asset, period, options) => pageLoader.keptLive(asset, period, options);
