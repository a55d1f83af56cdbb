import type { MouseEvent } from "react";
import type { WatchlistStock } from "../watchlist";

/** The inputs every watchlist view takes. */
export interface WatchlistViewProps {
  stocks: readonly WatchlistStock[];
  onReorder: (assetId: string, targetIndex: number) => void;
  onStockClick: (stock: WatchlistStock) => void;
  onContextMenu: (event: MouseEvent, stock: WatchlistStock) => void;
}

/** Marks a row of any skin for the app root and for tests. */
export const WATCHLIST_ROW_ATTRIBUTE = "data-watchlist-row";
