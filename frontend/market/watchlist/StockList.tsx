// The default watchlist: one row per stock with name, code, price and badge.

import "./watchlist.css";
import { memo, type MouseEvent } from "react";
import { LiveText } from "../LiveText";
import { DRAG_REGION_ATTRIBUTE } from "../shellServices";
import type { WatchlistStock } from "../watchlist";
import { fixed2, NO_QUOTE_TEXT, plusSignedPercent, shownChange } from "./formats";
import { QuoteShimmer } from "./QuoteShimmer";
import { rowHandlers } from "./rowEvents";
import { sameShownRow, useRowCallbacks } from "./shownRow";
import { WATCHLIST_ROW_ATTRIBUTE, type WatchlistViewProps } from "./types";
import { useStockReorder, type RowBinding } from "./useStockReorder";

export interface StockRowProps {
  stock: WatchlistStock;
  dragProps: RowBinding;
  onClick?: (stock: WatchlistStock) => void;
  onContextMenu: (event: MouseEvent, stock: WatchlistStock) => void;
}

function StockRowView({ stock, dragProps, onClick, onContextMenu }: StockRowProps) {
  const { quoted, direction } = shownChange(stock);
  const { className, ...binding } = dragProps;
  return (
    <div {...binding} {...{ [WATCHLIST_ROW_ATTRIBUTE]: stock.assetId }} className={`stock-row${className ? ` ${className}` : ""}`} {...rowHandlers(stock, onClick, onContextMenu)}>
      <div className="stock-info">
        <span className="stock-name">{stock.name}</span>
        <span className="stock-code">{stock.code}</span>
      </div>
      {stock.quoteLoading ? (
        <QuoteShimmer className="stock-price" />
      ) : (
        <LiveText className={`stock-price ${direction}`} text={quoted ? fixed2(stock.price) : NO_QUOTE_TEXT} />
      )}
      <LiveText className={`stock-badge ${direction}`} text={quoted ? plusSignedPercent(stock.changePercent) : NO_QUOTE_TEXT} />
    </div>
  );
}

export const StockRow = memo(StockRowView, sameShownRow);

export function StockList({ stocks, onReorder, onStockClick, onContextMenu }: WatchlistViewProps) {
  const { containerRef, rowBindings } = useStockReorder({ codes: stocks.map((stock) => stock.assetId), onReorder });
  const callbacks = useRowCallbacks(stocks, onStockClick, onContextMenu);
  return (
    <div className="stock-list" ref={containerRef as React.RefObject<HTMLDivElement>} {...{ [DRAG_REGION_ATTRIBUTE]: "" }}>
      {stocks.map((stock, index) => (
        <StockRow key={stock.assetId} stock={stock} dragProps={rowBindings[index]} onClick={callbacks.onClick} onContextMenu={callbacks.onContextMenu} />
      ))}
    </div>
  );
}
