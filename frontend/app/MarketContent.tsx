// What the market view's content area shows: loading, the sign-in prompt, the
// empty watchlist or the rows in the chosen skin.

import type { MouseEvent as ReactMouseEvent } from "react";
import { useStoreRows } from "../market/rowsStore";
import type { UseStocksResult } from "../market/useStocks";
import { hasReceivedQuote, type WatchlistStock } from "../market/watchlist";
import type { WatchlistSkin } from "./viewContracts";
import { CodeConsoleSkin, NotebookSkin, SpreadsheetSkin, StockList, WatchlistEmptyState } from "./views";

export function skinComponent(skin: string): WatchlistSkin {
  switch (skin) {
    case "notebook":
      return NotebookSkin;
    case "excel":
      return SpreadsheetSkin;
    case "python":
      return CodeConsoleSkin;
    default:
      return StockList;
  }
}

export interface MarketContentProps {
  watchlist: UseStocksResult;
  authLoading: boolean;
  signedOut: boolean;
  skin: string;
  onLogin(): void;
  onAdd(): void;
  onStockClick(row: WatchlistStock): void;
  onContextMenu(event: ReactMouseEvent, row: WatchlistStock): void;
}

/** Said above the rows while any of them has settled without ever taking a quote. */
export const QUOTES_UNAVAILABLE_TEXT = "行情获取失败，暂无报价";

export type MarketContentKind = "loading" | "sign-in" | "empty" | "rows";

/** The first rule that applies: loading without rows, signed out, no rows, else the rows. */
export function marketContentKind(watchlist: { stocks: readonly WatchlistStock[]; loading: boolean }, authLoading: boolean, signedOut: boolean): MarketContentKind {
  if (watchlist.loading && watchlist.stocks.length === 0) return "loading";
  if (!authLoading && signedOut) return "sign-in";
  if (watchlist.stocks.length === 0) return "empty";
  return "rows";
}

export function MarketContent({ watchlist, authLoading, signedOut, skin, onLogin, onAdd, onStockClick, onContextMenu }: MarketContentProps) {
  // The rows with their latest quotes: a poll renders this view, not the app root.
  const rows = useStoreRows(watchlist.rowsStore);
  const kind = marketContentKind({ stocks: rows, loading: watchlist.loading }, authLoading, signedOut);
  if (kind === "loading") return <div className="loading">加载中...</div>;
  if (kind === "sign-in") return <WatchlistEmptyState variant="login" onLogin={onLogin} />;
  if (kind === "empty") return <WatchlistEmptyState onAddClick={onAdd} />;
  const Skin = skinComponent(skin);
  const unquoted = rows.some((row) => !row.quoteLoading && !hasReceivedQuote(row));
  return (
    <>
      {unquoted ? (
        <div className="quotes-unavailable" role="status">
          {QUOTES_UNAVAILABLE_TEXT}
        </div>
      ) : null}
      <Skin
        stocks={rows}
        onStockClick={(row) => onStockClick(row)}
        onReorder={watchlist.reorderStock}
        onContextMenu={onContextMenu}
      />
    </>
  );
}
