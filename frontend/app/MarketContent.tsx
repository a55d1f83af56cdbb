// What the market view's content area shows: loading, the sign-in prompt, the
// empty watchlist or the rows in the chosen skin.

import type { MouseEvent as ReactMouseEvent } from "react";
import type { UseStocksResult } from "../market/useStocks";
import type { WatchlistStock } from "../market/watchlist";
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

export function MarketContent({ watchlist, authLoading, signedOut, skin, onLogin, onAdd, onStockClick, onContextMenu }: MarketContentProps) {
  const rows = watchlist.stocks;
  if (watchlist.loading && rows.length === 0) return <div className="loading">加载中...</div>;
  if (!authLoading && signedOut) return <WatchlistEmptyState variant="login" onLogin={onLogin} />;
  if (rows.length === 0) return <WatchlistEmptyState onAddClick={onAdd} />;
  const Skin = skinComponent(skin);
  return (
    <Skin
      stocks={rows}
      onStockClick={(row) => onStockClick(row)}
      onReorder={watchlist.reorderStock}
      onContextMenu={onContextMenu}
    />
  );
}
