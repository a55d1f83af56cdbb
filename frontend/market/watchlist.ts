// The watchlist's rows and their stored archive: reading and migrating old
// entry forms, the fixed ordering and pinning rules, and how a quote lands in
// a row. Pure functions except the archive reader and writer.

import {
  assetKeyOf,
  normalizeAssetKey,
  parseAssetId,
  parseLegacyStockCode,
  toAssetId,
  type AssetKey,
} from "./assets";
import type { AssetQuote } from "./quoteTypes";
import { isRegularSession, tradingDayAt } from "./session";

export interface WatchlistStock extends AssetKey {
  readonly assetId: string;
  readonly code: string;
  readonly name: string;
  readonly prevClose: number;
  readonly price: number;
  readonly changeAmount: number;
  readonly changePercent: number;
  readonly open?: number | null;
  readonly high?: number | null;
  readonly low?: number | null;
  readonly volume?: number | null;
  readonly amount?: number | null;
  readonly turnoverRate?: number | null;
  readonly quoteCachedAt?: string;
  readonly pinned: boolean;
  readonly order: number;
  readonly quoteLoading: boolean;
}

/** One stored entry as read back: the identity plus whatever row data it carried. */
export interface WatchlistEntry extends AssetKey {
  readonly assetId: string;
  readonly code: string;
  readonly name: string | null;
  readonly prevClose: number | null;
  readonly price: number | null;
  readonly changeAmount: number | null;
  readonly changePercent: number | null;
  readonly open: number | null;
  readonly high: number | null;
  readonly low: number | null;
  readonly volume: number | null;
  readonly amount: number | null;
  readonly turnoverRate: number | null;
  readonly quoteCachedAt: string | null;
  readonly pinned: boolean;
  readonly order?: number;
}

export type WatchlistArchive =
  | { status: "unavailable" }
  | { status: "missing" }
  | { status: "malformed" }
  | { status: "valid"; entries: WatchlistEntry[] };

export const WATCHLIST_STORAGE_KEY = "tavelund_watchlist";
export const CLOUD_WATCHLIST_KEY_PREFIX = "tavelund_watchlist_cloud_v1:";
export const WATCHLIST_POLL_ACTIVE_MS = 3000;
export const WATCHLIST_POLL_IDLE_MS = 30000;

export function cloudWatchlistKey(userId: string): string {
  return `${CLOUD_WATCHLIST_KEY_PREFIX}${encodeURIComponent(userId)}`;
}

export const KNOWN_STOCKS: Readonly<Record<string, { readonly name: string; readonly prevClose: number }>> = Object.freeze({
  "600519": { name: "贵州茅台", prevClose: 1688 },
  "000858": { name: "五粮液", prevClose: 142.5 },
  "601318": { name: "中国平安", prevClose: 48.2 },
  "000001": { name: "平安银行", prevClose: 11.85 },
  "600036": { name: "招商银行", prevClose: 35.6 },
  "002594": { name: "比亚迪", prevClose: 285 },
  "601899": { name: "紫金矿业", prevClose: 17.8 },
  "600900": { name: "长江电力", prevClose: 28.5 },
  "000333": { name: "美的集团", prevClose: 62.3 },
  "002415": { name: "海康威视", prevClose: 34.2 },
  "601398": { name: "工商银行", prevClose: 5.42 },
  "601288": { name: "农业银行", prevClose: 4.18 },
  "601939": { name: "建设银行", prevClose: 7.85 },
  "601988": { name: "中国银行", prevClose: 4.52 },
  "600028": { name: "中国石化", prevClose: 5.68 },
  "601857": { name: "中国石油", prevClose: 8.92 },
  "600276": { name: "恒瑞医药", prevClose: 42.5 },
  "300750": { name: "宁德时代", prevClose: 198 },
  "002475": { name: "立讯精密", prevClose: 35.8 },
  "600887": { name: "伊利股份", prevClose: 28.9 },
  "000651": { name: "格力电器", prevClose: 38.5 },
  "601012": { name: "隆基绿能", prevClose: 18.2 },
  "002714": { name: "牧原股份", prevClose: 42.8 },
  "600030": { name: "中信证券", prevClose: 22.5 },
  "601166": { name: "兴业银行", prevClose: 18.9 },
  "000568": { name: "泸州老窖", prevClose: 168 },
  "600809": { name: "山西汾酒", prevClose: 215 },
  "002304": { name: "洋河股份", prevClose: 82.5 },
  "000725": { name: "京东方A", prevClose: 4.85 },
  "601888": { name: "中国中免", prevClose: 68.5 },
});

export const DEFAULT_WATCHLIST: readonly string[] = Object.freeze([
  "600519", "000858", "601318", "000001", "600036", "002594", "601899", "600900", "000333", "002415",
]);

function knownStock(code: string): { name: string; prevClose: number } | undefined {
  return Object.prototype.hasOwnProperty.call(KNOWN_STOCKS, code) ? KNOWN_STOCKS[code] : undefined;
}

function finiteOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function parseWatchlistEntry(value: unknown): WatchlistEntry | null {
  const asset = normalizeAssetKey(value);
  if (asset === null) return null;
  const record = isPlainObject(value) ? value : {};
  if (isPlainObject(value) && value.code !== undefined && value.code !== asset.symbol) return null;
  const name = typeof record.name === "string" && record.name.trim().length > 0 ? record.name.trim() : null;
  const rawOrder = record.order;
  const order = typeof rawOrder === "number" && Number.isFinite(rawOrder) && rawOrder >= 0 ? Math.trunc(rawOrder) : undefined;
  return {
    ...assetKeyOf(asset),
    assetId: toAssetId(asset),
    code: asset.symbol,
    name,
    prevClose: finiteOrNull(record.prevClose),
    price: finiteOrNull(record.price),
    changeAmount: finiteOrNull(record.changeAmount),
    changePercent: finiteOrNull(record.changePercent),
    open: finiteOrNull(record.open),
    high: finiteOrNull(record.high),
    low: finiteOrNull(record.low),
    volume: finiteOrNull(record.volume),
    amount: finiteOrNull(record.amount),
    turnoverRate: finiteOrNull(record.turnoverRate),
    quoteCachedAt: typeof record.quoteCachedAt === "string" ? record.quoteCachedAt : null,
    pinned: record.pinned === true,
    ...(order !== undefined ? { order } : {}),
  };
}

/** Pinned first, each block sorted by stored order (position when absent, stable) and renumbered. */
export function normalizeArchiveOrder(entries: readonly WatchlistEntry[]): WatchlistEntry[] {
  const ranked = entries.map((entry, index) => ({ entry, index, rank: entry.order ?? index }));
  const sortBlock = (block: typeof ranked) =>
    block.sort((a, b) => a.rank - b.rank || a.index - b.index).map(({ entry }, order) => ({ ...entry, order }));
  return [...sortBlock(ranked.filter((item) => item.entry.pinned)), ...sortBlock(ranked.filter((item) => !item.entry.pinned))];
}

export function readWatchlistArchive(key: string, writeBack = true): WatchlistArchive {
  let text: string | null;
  try {
    text = globalThis.localStorage.getItem(key);
  } catch {
    console.warn(`[useStocks] 无法读取自选存档，禁止覆盖 key=${key}`);
    return { status: "unavailable" };
  }
  if (text === null) return { status: "missing" };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    console.warn(`[useStocks] 自选存档不是合法 JSON，保留原始存档 key=${key}`);
    return { status: "malformed" };
  }
  if (!Array.isArray(parsed)) {
    console.warn(`[useStocks] 自选存档不是数组，保留原始存档 key=${key}`);
    return { status: "malformed" };
  }
  const entries: WatchlistEntry[] = [];
  for (const item of parsed) {
    const entry = parseWatchlistEntry(item);
    if (entry === null) {
      console.warn(`[useStocks] 自选身份迁移失败，保留原始存档 key=${key}`);
      return { status: "malformed" };
    }
    entries.push(entry);
  }
  const ordered = normalizeArchiveOrder(entries);
  if (writeBack && entries.some((entry) => entry.order === undefined)) {
    writeArchiveEntries(key, ordered);
  }
  return { status: "valid", entries: ordered };
}

export function validArchiveEntries(archive: WatchlistArchive): WatchlistEntry[] | null {
  return archive.status === "valid" ? archive.entries : null;
}

/** A copy that is there but could not be read, which nothing may overwrite. */
export function isUnreadableArchive(archive: WatchlistArchive): boolean {
  return archive.status === "malformed" || archive.status === "unavailable";
}

type ArchiveSource = Pick<WatchlistEntry, keyof AssetKey | "assetId" | "code" | "pinned"> & {
  name: string | null;
  prevClose: number | null;
  price: number | null;
  changeAmount: number | null;
  changePercent: number | null;
  open?: number | null;
  high?: number | null;
  low?: number | null;
  volume?: number | null;
  amount?: number | null;
  turnoverRate?: number | null;
  quoteCachedAt?: string | null;
  order?: number;
};

export function toArchiveEntry(row: ArchiveSource, fallbackOrder = 0): Record<string, unknown> {
  return {
    market: row.market,
    symbol: row.symbol,
    instrumentType: row.instrumentType,
    ...(row.venue !== undefined ? { venue: row.venue } : {}),
    currency: row.currency,
    providerIds: row.providerIds,
    assetId: row.assetId,
    code: row.code,
    name: row.name,
    prevClose: row.prevClose,
    price: row.price,
    changeAmount: row.changeAmount,
    changePercent: row.changePercent,
    open: row.open ?? null,
    high: row.high ?? null,
    low: row.low ?? null,
    volume: row.volume ?? null,
    amount: row.amount ?? null,
    turnoverRate: row.turnoverRate ?? null,
    quoteCachedAt: row.quoteCachedAt ?? null,
    pinned: row.pinned,
    order: row.order ?? fallbackOrder,
  };
}

function writeArchiveEntries(key: string, entries: readonly ArchiveSource[]): void {
  try {
    globalThis.localStorage.setItem(key, JSON.stringify(entries.map((entry, index) => toArchiveEntry(entry, index))));
  } catch {
    // Write failures are ignored; the rows stay on screen.
  }
}

export function writeWatchlistArchive(key: string, rows: readonly WatchlistStock[]): void {
  writeArchiveEntries(key, rows);
}

/** Same assets in the same order, pins and numbering: the list itself, whatever its quotes. */
export function sameList(a: readonly WatchlistStock[], b: readonly WatchlistStock[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) {
    if (a[i].assetId !== b[i].assetId || a[i].pinned !== b[i].pinned || a[i].order !== b[i].order) return false;
  }
  return true;
}

/** True when nothing is stored under the key (a storage that cannot be read counts as holding it). */
export function watchlistArchiveMissing(key: string): boolean {
  try {
    return globalThis.localStorage.getItem(key) === null;
  } catch {
    return false;
  }
}

/**
 * True once the row has taken a quote (now or in an earlier session). Until
 * then its price and change are built-in placeholders, never to be shown as
 * a quote.
 */
export function hasReceivedQuote(row: Pick<WatchlistStock, "quoteCachedAt">): boolean {
  return typeof row.quoteCachedAt === "string";
}

export function hasCachedQuote(entry: Pick<WatchlistEntry, "quoteCachedAt" | "price" | "changePercent">): boolean {
  return typeof entry.quoteCachedAt === "string" && finiteOrNull(entry.price) !== null && finiteOrNull(entry.changePercent) !== null;
}

interface RowFields {
  name: string;
  prevClose: number;
  price: number;
  changeAmount: number;
  changePercent: number;
  open?: number | null;
  high?: number | null;
  low?: number | null;
  volume?: number | null;
  amount?: number | null;
  turnoverRate?: number | null;
  quoteCachedAt?: string;
  pinned: boolean;
  order: number;
  quoteLoading: boolean;
}

/** Builds a row with its properties in the fixed order; absent optional fields stay absent. */
export function makeRow(asset: AssetKey, fields: RowFields): WatchlistStock {
  const row: Record<string, unknown> = {
    ...assetKeyOf(asset),
    assetId: toAssetId(asset),
    code: asset.symbol,
    name: fields.name,
    prevClose: fields.prevClose,
    price: fields.price,
    changeAmount: fields.changeAmount,
    changePercent: fields.changePercent,
  };
  for (const key of ["open", "high", "low", "volume", "amount", "turnoverRate", "quoteCachedAt"] as const) {
    if (fields[key] !== undefined) row[key] = fields[key];
  }
  row.pinned = fields.pinned;
  row.order = fields.order;
  row.quoteLoading = fields.quoteLoading;
  return row as unknown as WatchlistStock;
}

function rowFieldsOf(row: WatchlistStock): RowFields {
  return {
    name: row.name,
    prevClose: row.prevClose,
    price: row.price,
    changeAmount: row.changeAmount,
    changePercent: row.changePercent,
    open: row.open,
    high: row.high,
    low: row.low,
    volume: row.volume,
    amount: row.amount,
    turnoverRate: row.turnoverRate,
    quoteCachedAt: row.quoteCachedAt,
    pinned: row.pinned,
    order: row.order,
    quoteLoading: row.quoteLoading,
  };
}

export function withRowFields(row: WatchlistStock, changes: Partial<RowFields>): WatchlistStock {
  return makeRow(row, { ...rowFieldsOf(row), ...changes });
}

export function placeholderRow(
  asset: AssetKey,
  options: { name?: string | null; prevClose?: number | null; pinned?: boolean; order?: number } = {},
): WatchlistStock {
  const known = knownStock(asset.symbol);
  const name = options.name ?? known?.name ?? asset.symbol;
  const prevClose = options.prevClose ?? known?.prevClose ?? 0;
  return makeRow(asset, {
    name,
    prevClose,
    price: prevClose,
    changeAmount: 0,
    changePercent: 0,
    pinned: options.pinned ?? false,
    order: options.order ?? 0,
    quoteLoading: true,
  });
}

export function rowFromEntry(entry: WatchlistEntry, index: number): WatchlistStock {
  const base = placeholderRow(entry, { name: entry.name, prevClose: entry.prevClose, pinned: entry.pinned, order: entry.order ?? index });
  if (!hasCachedQuote(entry)) return base;
  const fields = rowFieldsOf(base);
  fields.quoteCachedAt = entry.quoteCachedAt!;
  fields.price = entry.price!;
  fields.changePercent = entry.changePercent!;
  if (entry.changeAmount !== null) fields.changeAmount = entry.changeAmount;
  for (const key of ["open", "high", "low", "volume", "amount", "turnoverRate"] as const) {
    if (entry[key] !== null) fields[key] = entry[key];
  }
  fields.quoteLoading = false;
  return makeRow(entry, fields);
}

export function buildRowsFromEntries(entries: readonly unknown[]): WatchlistStock[] {
  const rows: WatchlistStock[] = [];
  entries.forEach((value, index) => {
    const entry = parseWatchlistEntry(value);
    if (entry !== null) rows.push(rowFromEntry(entry, index));
  });
  return rows;
}

export function defaultWatchlistEntries(): WatchlistEntry[] {
  return DEFAULT_WATCHLIST.map((code) => parseWatchlistEntry(code)!);
}

/** Pinned rows first, then the others, each block renumbered in list order (no sorting). */
export function normalizeRowOrder(rows: readonly WatchlistStock[]): WatchlistStock[] {
  const renumber = (block: WatchlistStock[]) =>
    block.map((row, order) => (row.order === order ? row : withRowFields(row, { order })));
  return [...renumber(rows.filter((row) => row.pinned)), ...renumber(rows.filter((row) => !row.pinned))];
}

export function isMeaningfulQuoteName(name: unknown, code: string): name is string {
  if (typeof name !== "string") return false;
  const text = name.trim();
  return text.length > 0 && text !== code && !/^[0-9]{6}$/.test(text);
}

const QUOTE_DAY_FIELDS = ["open", "high", "low", "volume", "amount"] as const;

/** Whether merging the quote changes anything the row holds (besides when it last took one). */
function quoteChangesRow(row: WatchlistStock, quote: AssetQuote, nowIso: string): boolean {
  if (row.quoteLoading || typeof row.quoteCachedAt !== "string") return true;
  // The same figures asked on a later trading day are that day's (a step of the clock, a night).
  if (tradingDayAt(Date.parse(nowIso)) > tradingDayAt(Date.parse(row.quoteCachedAt))) return true;
  if (isMeaningfulQuoteName(quote.name, row.code) && quote.name.trim() !== row.name) return true;
  if (quote.price !== null && quote.price !== row.price) return true;
  for (const key of QUOTE_DAY_FIELDS) {
    const value = quote[key];
    if (value !== null && value !== undefined && value !== row[key]) return true;
  }
  if (quote.preClose !== null && quote.preClose !== undefined && quote.preClose !== row.prevClose) return true;
  if (quote.change !== null && quote.change !== row.changeAmount) return true;
  if (quote.changePercent !== null && quote.changePercent !== row.changePercent) return true;
  return (quote.turnoverRate ?? undefined) !== row.turnoverRate;
}

/**
 * The row with the quote's values. A quote that changes nothing the row
 * holds gives the same row back, so a poll allocates, renders and stores
 * only for the rows whose quote moved; `quoteCachedAt` then stays the time
 * the row last took a quote that changed it.
 */
export function mergeQuoteIntoRow(row: WatchlistStock, quote: AssetQuote, nowIso: string): WatchlistStock {
  if (!quoteChangesRow(row, quote, nowIso)) return row;
  const fields = rowFieldsOf(row);
  if (isMeaningfulQuoteName(quote.name, row.code)) fields.name = quote.name.trim();
  if (quote.price !== null) fields.price = quote.price;
  for (const key of QUOTE_DAY_FIELDS) {
    const value = quote[key];
    if (value !== null && value !== undefined) fields[key] = value;
  }
  if (quote.preClose !== null && quote.preClose !== undefined) fields.prevClose = quote.preClose;
  if (quote.change !== null) fields.changeAmount = quote.change;
  if (quote.changePercent !== null) fields.changePercent = quote.changePercent;
  fields.turnoverRate = quote.turnoverRate ?? undefined;
  fields.quoteLoading = false;
  fields.quoteCachedAt = nowIso;
  return makeRow(row, fields);
}

export function watchlistPollInterval(rows: readonly Pick<WatchlistStock, "market">[], now: Date = new Date()): number {
  // Each market once: reading a zone's clock formats a date.
  const asked: string[] = [];
  for (const row of rows) {
    if (asked.includes(row.market)) continue;
    asked.push(row.market);
    if (isRegularSession(now, row.market)) return WATCHLIST_POLL_ACTIVE_MS;
  }
  return WATCHLIST_POLL_IDLE_MS;
}

/** An asset text in asset-id or StockId form, else an A-share legacy code. */
export function resolveAssetIdText(text: unknown): string | null {
  const parsed = parseAssetId(text);
  if (parsed) return `${parsed.market}:${parsed.symbol}`;
  const legacy = parseLegacyStockCode(text);
  return legacy ? toAssetId(legacy) : null;
}

export function assetIdSetKey(rows: readonly { assetId: string }[]): string {
  return rows
    .map((row) => row.assetId)
    .sort()
    .join(",");
}

/** Inserts a row at the head of the unpinned block. */
export function insertAfterPinned(rows: readonly WatchlistStock[], row: WatchlistStock): WatchlistStock[] {
  const pinnedCount = rows.filter((candidate) => candidate.pinned).length;
  return [...rows.slice(0, pinnedCount), row, ...rows.slice(pinnedCount)];
}

export function togglePinRows(rows: readonly WatchlistStock[], assetId: string): { rows: WatchlistStock[]; pinned: boolean } | null {
  const index = rows.findIndex((row) => row.assetId === assetId);
  if (index < 0) return null;
  const row = rows[index];
  const rest = rows.filter((_, i) => i !== index);
  if (row.pinned) {
    return { rows: insertAfterPinned(rest, withRowFields(row, { pinned: false })), pinned: false };
  }
  return { rows: [withRowFields(row, { pinned: true }), ...rest], pinned: true };
}

export function reorderRows(
  rows: readonly WatchlistStock[],
  assetId: string,
  targetIndex: number,
): { rows: WatchlistStock[]; targetIndex: number; pinned: boolean } | null {
  const index = rows.findIndex((row) => row.assetId === assetId);
  if (index < 0 || rows.length < 2) return null;
  const target = Math.min(rows.length - 1, Math.max(0, Math.trunc(Number.isFinite(targetIndex) ? targetIndex : 0)));
  if (target === index) return null;
  const row = rows[index];
  const rest = rows.filter((_, i) => i !== index);
  const pinnedAmongRest = rest.filter((candidate) => candidate.pinned).length;
  const pinned = target < pinnedAmongRest || (row.pinned && target === pinnedAmongRest);
  const next = [...rest.slice(0, target), withRowFields(row, { pinned }), ...rest.slice(target)];
  return { rows: next, targetIndex: target, pinned };
}
