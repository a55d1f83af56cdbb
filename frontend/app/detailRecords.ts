// Row-shaped records for the detail overlay: an index-strip item as a row,
// the market of an index, and which record the detail shows.

import { parseLegacyStockCode, toAssetId, type AssetKey } from "../market/assets";
import { newestQuoteCopy } from "../market/gateway";
import type { AssetQuote } from "../market/quoteTypes";
import type { IndexStripEntry } from "../market/indices";
import type { WatchlistStock } from "../market/watchlist";

/** The exchange of an index by its code: 399… is Shenzhen, 899… Beijing, the rest Shanghai. */
export function indexMarket(code: string): "sh" | "sz" | "bj" {
  if (code.startsWith("399")) return "sz";
  if (code.startsWith("899")) return "bj";
  return "sh";
}

function finiteOr<T>(value: number | null | undefined, otherwise: T): number | T {
  return typeof value === "number" && Number.isFinite(value) ? value : otherwise;
}

/** The asset of an index: its code on its own exchange (000001 alone would be Shenzhen's stock). */
export function indexAsset(code: string): AssetKey | null {
  return parseLegacyStockCode(code, indexMarket(code));
}

/** The newest copy of the index's own quote (as the strip's last refresh brought it), if any. */
export function indexQuoteOf(item: IndexStripEntry): AssetQuote | null {
  const key = indexAsset(item.code);
  return key ? newestQuoteCopy(key) : null;
}

/**
 * The row record of an index as the strip shows it; null when its code is not
 * an A-share code. Name, price and change are the strip entry's; the other
 * cells come from the index quote's own copy, and show nothing without one.
 */
export function indexDetailRecord(item: IndexStripEntry, quote: AssetQuote | null): WatchlistStock | null {
  const key = indexAsset(item.code);
  if (!key) return null;
  const record: WatchlistStock = {
    ...key,
    assetId: toAssetId(key),
    code: key.symbol,
    name: item.name,
    price: item.price,
    changePercent: item.changePercent,
    changeAmount: 0,
    // Not worked back from the entry's rounded percentage: 昨收 is the quote's own.
    prevClose: Number.NaN,
    order: 0,
    pinned: false,
    quoteLoading: false,
    // The entry is a quote the strip received: the header shows it from the
    // first frame, before any copy of the index's own quote is found. When
    // it came is known only from that copy.
    quoteCachedAt: quote?.quoteTime ?? "",
  };
  if (!quote || finiteOr(quote.price, null) === null) return record;
  return {
    ...record,
    prevClose: finiteOr(quote.preClose, Number.NaN),
    open: finiteOr(quote.open, null),
    high: finiteOr(quote.high, null),
    low: finiteOr(quote.low, null),
    volume: finiteOr(quote.volume, null),
    amount: finiteOr(quote.amount, null),
    turnoverRate: finiteOr(quote.turnoverRate, null),
    quoteCachedAt: quote.quoteTime,
  };
}

export interface DetailSelection {
  target: string | null;
  fallback: WatchlistStock | null;
}

function matches(row: WatchlistStock, target: string): boolean {
  return row.assetId === target || row.code === target;
}

/** The record the detail of a row shows: the watchlist row, else the notification's row. */
export function selectDetailStock(selection: DetailSelection, rows: readonly WatchlistStock[]): WatchlistStock | null {
  const target = selection.target;
  if (target === null) return null;
  const row = rows.find((candidate) => matches(candidate, target));
  if (row) return row;
  if (selection.fallback && matches(selection.fallback, target)) return selection.fallback;
  return null;
}
