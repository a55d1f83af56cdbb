// Row-shaped records for the detail overlay: an index-strip item as a row,
// the market of an index, and which record the detail shows.

import { parseLegacyStockCode, toAssetId } from "../market/assets";
import { latestQuoteCopies } from "../market/gateway";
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

/** The index's latest quote as the strip took it (the gateway's persisted copy), if any. */
export function indexQuoteOf(item: IndexStripEntry): AssetQuote | null {
  const key = parseLegacyStockCode(item.code, indexMarket(item.code));
  if (!key) return null;
  return latestQuoteCopies([key]).get(toAssetId(key)) ?? null;
}

/**
 * The row record of an index as the strip shows it; null when its code is not
 * an A-share code. Its price and change are the strip entry's, its other
 * numbers the index quote's own: without a quote that carries a price the
 * record counts as never quoted and shows no number at all.
 */
export function indexDetailRecord(item: IndexStripEntry, quote: AssetQuote | null): WatchlistStock | null {
  const key = parseLegacyStockCode(item.code);
  if (!key) return null;
  const record: WatchlistStock = {
    ...key,
    assetId: toAssetId(key),
    code: key.symbol,
    name: item.name,
    price: Number.NaN,
    changePercent: Number.NaN,
    changeAmount: Number.NaN,
    prevClose: Number.NaN,
    order: 0,
    pinned: false,
    quoteLoading: false,
  };
  if (!quote || finiteOr(quote.price, null) === null) return record;
  return {
    ...record,
    price: finiteOr(item.price, quote.price as number),
    changePercent: finiteOr(item.changePercent, finiteOr(quote.changePercent, Number.NaN)),
    changeAmount: finiteOr(quote.change, Number.NaN),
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
