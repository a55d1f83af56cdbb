// Row-shaped records for the detail overlay: an index-strip item as a row,
// the market of an index, and which record the detail shows.

import { parseLegacyStockCode, toAssetId } from "../market/assets";
import type { IndexStripEntry } from "../market/indices";
import type { WatchlistStock } from "../market/watchlist";

/**
 * The close a price and its change percent imply. A change of −100 % or less
 * leaves no positive base to divide by; the price itself stands in, so the
 * record never carries an infinite or negative close.
 */
export function impliedPrevClose(price: number, changePercent: number): number {
  const base = 1 + changePercent / 100;
  return base > 0 ? price / base : price;
}

/** The exchange of an index by its code: 399… is Shenzhen, 899… Beijing, the rest Shanghai. */
export function indexMarket(code: string): "sh" | "sz" | "bj" {
  if (code.startsWith("399")) return "sz";
  if (code.startsWith("899")) return "bj";
  return "sh";
}

/** The row record of an index; null when its code is not an A-share code. */
export function indexDetailRecord(item: IndexStripEntry): WatchlistStock | null {
  const key = parseLegacyStockCode(item.code);
  if (!key) return null;
  return {
    ...key,
    assetId: toAssetId(key),
    code: key.symbol,
    name: item.name,
    price: item.price,
    changePercent: item.changePercent,
    changeAmount: 0,
    prevClose: impliedPrevClose(item.price, item.changePercent),
    order: 0,
    pinned: false,
    quoteLoading: false,
  };
}

export interface DetailSelection {
  target: string | null;
  index: IndexStripEntry | null;
  fallback: WatchlistStock | null;
}

function matches(row: WatchlistStock, target: string): boolean {
  return row.assetId === target || row.code === target;
}

/** The record the detail shows: the index, else the watchlist row, else the notification's row. */
export function selectDetailStock(selection: DetailSelection, rows: readonly WatchlistStock[]): WatchlistStock | null {
  if (selection.index) return indexDetailRecord(selection.index);
  const target = selection.target;
  if (target === null) return null;
  const row = rows.find((candidate) => matches(candidate, target));
  if (row) return row;
  if (selection.fallback && matches(selection.fallback, target)) return selection.fallback;
  return null;
}
