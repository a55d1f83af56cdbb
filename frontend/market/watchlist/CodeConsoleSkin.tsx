// The watchlist disguised as lines of code in a console.

import "./watchlist.css";
import { memo } from "react";
import { LiveText } from "../LiveText";
import type { WatchlistStock } from "../watchlist";
import { DRAG_REGION_ATTRIBUTE } from "../shellServices";
import { fixed2, magnitudePercent, NO_QUOTE_TEXT, ordinal, plusSignedAmount, shownChange } from "./formats";
import { QuoteShimmer } from "./QuoteShimmer";
import { rowHandlers } from "./rowEvents";
import { sameShownRow, useRowCallbacks, type RowCallbacks } from "./shownRow";
import { WATCHLIST_ROW_ATTRIBUTE, type WatchlistViewProps } from "./types";
import { useStockReorder, type RowBinding } from "./useStockReorder";

interface ConsoleBlockProps extends RowCallbacks {
  stock: WatchlistStock;
  index: number;
  binding: RowBinding;
}

const ConsoleBlock = memo(function ConsoleBlock({ stock, index, binding: { className, ...binding }, onClick, onContextMenu }: ConsoleBlockProps) {
  const { quoted, direction } = shownChange(stock);
  return (
    <div
      {...binding}
      {...{ [WATCHLIST_ROW_ATTRIBUTE]: stock.assetId }}
      className={`py-block${className ? ` ${className}` : ""}`}
      {...rowHandlers(stock, onClick, onContextMenu)}
    >
      <div className="py-line py-comment">
        # {ordinal(index)}. {stock.name}
      </div>
      <div className="py-line">
        <span className="py-key">code</span> <span className="py-op">=</span> <span className="py-string">"{stock.code}"</span>
      </div>
      <div className="py-line">
        <span className="py-key">price</span> <span className="py-op">=</span> <span className="py-op">(</span>
        {stock.quoteLoading ? <QuoteShimmer className="py-number" /> : <LiveText className="py-number" text={quoted ? fixed2(stock.price) : NO_QUOTE_TEXT} />}
        <span className="py-op">)</span>
        <span className="py-op">，</span>
        <span className="py-key">"Current Price"</span> <span className="py-op">=</span> <span className="py-op">(</span>
        <LiveText className="py-number" text={quoted ? plusSignedAmount(stock.changeAmount, stock.changePercent) : NO_QUOTE_TEXT} />
        <span className="py-op">)</span>
      </div>
      <div className="py-line">
        <span className="py-key">volatility</span> <span className="py-op">=</span> <span className="py-op">(</span>
        <LiveText className={`py-${direction}`} text={quoted ? magnitudePercent(stock.changePercent) : NO_QUOTE_TEXT} />
        <span className="py-op">)</span>
      </div>
    </div>
  );
}, sameShownRow);

export function CodeConsoleSkin({ stocks, onReorder, onStockClick, onContextMenu }: WatchlistViewProps) {
  const { containerRef, rowBindings } = useStockReorder({ codes: stocks.map((stock) => stock.assetId), onReorder });
  const callbacks = useRowCallbacks(stocks, onStockClick, onContextMenu);
  return (
    <div className="python-skin" ref={containerRef as React.RefObject<HTMLDivElement>} {...{ [DRAG_REGION_ATTRIBUTE]: "" }}>
      {stocks.map((stock, index) => (
        <ConsoleBlock key={stock.assetId} stock={stock} index={index} binding={rowBindings[index]} onClick={callbacks.onClick} onContextMenu={callbacks.onContextMenu} />
      ))}
    </div>
  );
}
