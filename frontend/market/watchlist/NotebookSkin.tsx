// The watchlist disguised as a plain-text notebook under a free-text editor.

import "./watchlist.css";
import { memo, useLayoutEffect, useRef, useState } from "react";
import type { WatchlistStock } from "../watchlist";
import { LiveText } from "../LiveText";
import { isComposingInput } from "../../shell/composition";
import { DRAG_REGION_ATTRIBUTE } from "../shellServices";
import { fixed2, magnitudePercent, NO_QUOTE_TEXT, shownChange } from "./formats";
import { afterNotebookEdit, readNotebookText, saveNotebookText } from "./notebookText";
import { QuoteShimmer } from "./QuoteShimmer";
import { rowHandlers } from "./rowEvents";
import { sameShownRow, useRowCallbacks, type RowCallbacks } from "./shownRow";
import { WATCHLIST_ROW_ATTRIBUTE, type WatchlistViewProps } from "./types";
import { useStockReorder, type RowBinding } from "./useStockReorder";

interface NotebookRowProps extends RowCallbacks {
  stock: WatchlistStock;
  binding: RowBinding;
}

const NotebookRow = memo(function NotebookRow({ stock, binding: { className, ...binding }, onClick, onContextMenu }: NotebookRowProps) {
  const { quoted, direction } = shownChange(stock);
  return (
    <div
      {...binding}
      {...{ [WATCHLIST_ROW_ATTRIBUTE]: stock.assetId }}
      className={`notebook-stock-row${className ? ` ${className}` : ""}`}
      {...rowHandlers(stock, onClick, onContextMenu)}
    >
      <span className="nb-name">{stock.name}</span>
      <span className="nb-code">{stock.code}</span>
      {stock.quoteLoading ? <QuoteShimmer className="nb-price" /> : <LiveText className="nb-price" text={quoted ? fixed2(stock.price) : NO_QUOTE_TEXT} />}
      <LiveText className={`nb-percent nb-${direction}`} text={quoted ? magnitudePercent(stock.changePercent) : NO_QUOTE_TEXT} />
    </div>
  );
}, sameShownRow);

export function NotebookSkin({ stocks, onReorder, onStockClick, onContextMenu }: WatchlistViewProps) {
  const [text, setText] = useState(readNotebookText);
  const editor = useRef<HTMLTextAreaElement>(null);
  const commit = (edited: string) => {
    const next = afterNotebookEdit(edited);
    setText(next);
    saveNotebookText(next);
  };
  const { containerRef, rowBindings } = useStockReorder({ codes: stocks.map((stock) => stock.assetId), onReorder });
  const callbacks = useRowCallbacks(stocks, onStockClick, onContextMenu);

  useLayoutEffect(() => {
    const element = editor.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${element.scrollHeight}px`;
  }, [text]);

  return (
    <div className="notebook-skin" {...{ [DRAG_REGION_ATTRIBUTE]: "" }}>
      <textarea
        ref={editor}
        className="notebook-editor"
        spellCheck={false}
        value={text}
        onChange={(event) => {
          // A word still composing is shown, not yet kept or read as a command.
          if (isComposingInput(event)) return setText(event.target.value);
          commit(event.target.value);
        }}
        onCompositionEnd={(event) => commit(event.currentTarget.value)}
      />
      <div className="notebook-section-title"># 关注列表</div>
      <div className="notebook-hint">右键股票可置顶或删除：</div>
      <div className="notebook-stock-list" ref={containerRef as React.RefObject<HTMLDivElement>}>
        {stocks.map((stock, index) => (
          <NotebookRow key={stock.assetId} stock={stock} binding={rowBindings[index]} onClick={callbacks.onClick} onContextMenu={callbacks.onContextMenu} />
        ))}
      </div>
    </div>
  );
}
