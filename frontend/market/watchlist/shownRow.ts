// A poll hands every row a new object, mostly with the same texts: rows are
// rendered again only when something they show changed. Their handlers stay
// the same functions across renders and pass on the list's latest row, so a
// row that skipped a render still opens what the list holds now.

import { useCallback, useMemo, useRef, type MouseEvent } from "react";
import type { WatchlistStock } from "../watchlist";
import { fixed2, shownChange } from "./formats";
import type { WatchlistViewProps } from "./types";

/** Everything any skin shows of a row, as text. */
export function shownRowText(stock: WatchlistStock): string {
  const { quoted, direction } = shownChange(stock);
  return [
    stock.assetId,
    stock.name,
    stock.code,
    stock.quoteLoading ? "loading" : "",
    quoted ? `${fixed2(stock.price)}|${fixed2(stock.changeAmount)}|${fixed2(stock.changePercent)}|${direction}` : "unquoted",
  ].join("\u0000");
}

/** The same values in everything a skin shows: the texts are the same without making them. */
function sameShownValues(a: WatchlistStock, b: WatchlistStock): boolean {
  return (
    a.assetId === b.assetId &&
    a.name === b.name &&
    a.code === b.code &&
    a.quoteLoading === b.quoteLoading &&
    typeof a.quoteCachedAt === typeof b.quoteCachedAt &&
    Object.is(a.price, b.price) &&
    Object.is(a.changeAmount, b.changeAmount) &&
    Object.is(a.changePercent, b.changePercent)
  );
}

/** Props equal but for `stock`, whose shown texts are equal: the row's output is the same. */
export function sameShownRow<P extends { stock: WatchlistStock }>(previous: P, next: P): boolean {
  const keys = Object.keys(next) as (keyof P)[];
  if (keys.length !== Object.keys(previous).length) return false;
  for (const key of keys) {
    if (key !== "stock" && !Object.is(previous[key], next[key])) return false;
  }
  return (
    previous.stock === next.stock ||
    sameShownValues(previous.stock, next.stock) ||
    shownRowText(previous.stock) === shownRowText(next.stock)
  );
}

function latestRow(stocks: readonly WatchlistStock[], stock: WatchlistStock): WatchlistStock {
  return stocks.find((row) => row.assetId === stock.assetId) ?? stock;
}

export interface RowCallbacks {
  onClick: (stock: WatchlistStock) => void;
  onContextMenu: (event: MouseEvent, stock: WatchlistStock) => void;
}

/** The view's row callbacks as functions that never change, called with the latest row of the same asset. */
export function useRowCallbacks(stocks: readonly WatchlistStock[], onStockClick: WatchlistViewProps["onStockClick"], onContextMenu: WatchlistViewProps["onContextMenu"]): RowCallbacks {
  const latest = useRef({ stocks, onStockClick, onContextMenu });
  latest.current = { stocks, onStockClick, onContextMenu };
  const onClick = useCallback((stock: WatchlistStock) => latest.current.onStockClick(latestRow(latest.current.stocks, stock)), []);
  const onMenu = useCallback(
    (event: MouseEvent, stock: WatchlistStock) => latest.current.onContextMenu(event, latestRow(latest.current.stocks, stock)),
    [],
  );
  return useMemo(() => ({ onClick, onContextMenu: onMenu }), [onClick, onMenu]);
}
