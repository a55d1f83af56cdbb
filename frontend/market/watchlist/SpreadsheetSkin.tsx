// The watchlist disguised as a spreadsheet: lettered columns, numbered rows.

import "./watchlist.css";
import { LiveText } from "../LiveText";
import { memo } from "react";
import type { WatchlistStock } from "../watchlist";
import { DRAG_REGION_ATTRIBUTE } from "../shellServices";
import { fixed2, NO_QUOTE_TEXT, plusSignedAmount, plusSignedPercent, shownChange } from "./formats";
import { QuoteShimmer } from "./QuoteShimmer";
import { rowHandlers } from "./rowEvents";
import { sameShownRow, useRowCallbacks, type RowCallbacks } from "./shownRow";
import { WATCHLIST_ROW_ATTRIBUTE, type WatchlistViewProps } from "./types";
import { useStockReorder, type RowBinding } from "./useStockReorder";

const COLUMNS = ["A", "B", "C", "D", "E"];
const HEADINGS = ["名称", "代码", "最新价", "涨跌价", "涨跌幅"];

interface SheetRowProps extends RowCallbacks {
  stock: WatchlistStock;
  index: number;
  binding: RowBinding;
}

const SheetRow = memo(function SheetRow({ stock, index, binding: { className, ...binding }, onClick, onContextMenu }: SheetRowProps) {
  const { quoted } = shownChange(stock);
  return (
    <div
      {...binding}
      {...{ [WATCHLIST_ROW_ATTRIBUTE]: stock.assetId }}
      className={`excel-row${className ? ` ${className}` : ""}`}
      {...rowHandlers(stock, onClick, onContextMenu)}
    >
      <span className="excel-index">{index + 2}</span>
      <span className="excel-cell">{stock.name}</span>
      <span className="excel-cell excel-number">{stock.code}</span>
      {stock.quoteLoading ? (
        <span className="excel-cell excel-number">
          <QuoteShimmer className="excel-price" />
        </span>
      ) : (
        <LiveText className="excel-cell excel-number" text={quoted ? fixed2(stock.price) : NO_QUOTE_TEXT} />
      )}
      <LiveText className="excel-cell excel-number" text={quoted ? plusSignedAmount(stock.changeAmount, stock.changePercent) : NO_QUOTE_TEXT} />
      <LiveText className="excel-cell excel-number" text={quoted ? plusSignedPercent(stock.changePercent) : NO_QUOTE_TEXT} />
    </div>
  );
}, sameShownRow);

export function SpreadsheetSkin({ stocks, onReorder, onStockClick, onContextMenu }: WatchlistViewProps) {
  const { containerRef, rowBindings } = useStockReorder({ codes: stocks.map((stock) => stock.assetId), onReorder });
  const callbacks = useRowCallbacks(stocks, onStockClick, onContextMenu);
  return (
    <div className="excel-skin" {...{ [DRAG_REGION_ATTRIBUTE]: "" }}>
      <div className="excel-sheet">
        <div className="excel-header">
          <span className="excel-index" />
          {COLUMNS.map((letter) => (
            <span key={letter} className="excel-cell">
              {letter}
            </span>
          ))}
        </div>
        <div className="excel-formula">
          <span className="excel-formula-name">A1</span>
          <span className="excel-formula-text">自选股监控表</span>
        </div>
        <div className="excel-row excel-row-header">
          <span className="excel-index">1</span>
          {HEADINGS.map((heading) => (
            <span key={heading} className="excel-cell">
              {heading}
            </span>
          ))}
        </div>
        <div className="excel-body" ref={containerRef as React.RefObject<HTMLDivElement>}>
          {stocks.length === 0 ? (
            <div className="excel-row excel-row-hint">
              <span className="excel-index">2</span>
              <span className="excel-cell excel-hint">表头文字可改最多5字，添加关注股后该行自动消失</span>
            </div>
          ) : (
            stocks.map((stock, index) => (
              <SheetRow
                key={stock.assetId}
                stock={stock}
                index={index}
                binding={rowBindings[index]}
                onClick={callbacks.onClick}
                onContextMenu={callbacks.onContextMenu}
              />
            ))
          )}
        </div>
      </div>
    </div>
  );
}
