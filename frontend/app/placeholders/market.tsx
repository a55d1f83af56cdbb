// Plain stand-ins for the market area's views: one list of rows for every
// skin, and small detail, search, skin and context-menu views that show what
// they were given and close the way the real ones do.

import { useEffect } from "react";
import { SETTINGS_SKINS } from "../../shell/settings";
import type {
  SearchPanelProps,
  SkinPickerProps,
  StockContextMenuProps,
  StockDetailProps,
  WatchlistSkinProps,
  WatchlistStock,
} from "../viewContracts";
import { ModalCloseButton } from "../ModalCloseButton";

function signClass(changePercent: number): string {
  if (changePercent > 0) return "stock-up";
  if (changePercent < 0) return "stock-down";
  return "stock-flat";
}

function formatPercent(changePercent: number): string {
  return `${changePercent > 0 ? "+" : ""}${changePercent.toFixed(2)}%`;
}

function PriceCells({ row }: { row: WatchlistStock }) {
  if (row.quoteLoading) {
    return (
      <>
        <span className="stock-row-price quote-shimmer">--</span>
        <span className="stock-row-change quote-shimmer">--</span>
      </>
    );
  }
  return (
    <>
      <span className="stock-row-price">{row.price.toFixed(2)}</span>
      <span className={`stock-row-change ${signClass(row.changePercent)}`}>{formatPercent(row.changePercent)}</span>
    </>
  );
}

/** Every row carries data-watchlist-row (see views.tsx). */
export function StockList({ stocks, onStockClick, onContextMenu }: WatchlistSkinProps) {
  return (
    <ul className="stock-list" data-placeholder="stock-list">
      {stocks.map((row) => (
        <li
          key={row.assetId}
          className="stock-row"
          data-watchlist-row={row.assetId}
          onClick={() => onStockClick(row)}
          onContextMenu={(event) => {
            event.preventDefault();
            onContextMenu(event, row);
          }}
        >
          <span className="stock-row-name">{row.name}</span>
          <span className="stock-row-code">{row.code}</span>
          <PriceCells row={row} />
        </li>
      ))}
    </ul>
  );
}

function useEscape(onEscape: () => void): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") onEscape();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [onEscape]);
}

export function StockDetail({ stock, marketOverride, onClose }: StockDetailProps) {
  useEscape(onClose);
  return (
    <section className="stock-detail" data-placeholder="stock-detail" aria-label={`${stock.name} 详情`}>
      <header className="stock-detail-header">
        <span>
          {stock.name} <span className="stock-row-code">{stock.code}</span>
        </span>
        <ModalCloseButton onClick={onClose} />
      </header>
      <p className="stock-detail-price">
        <PriceCells row={stock} /> <span className="stock-row-code">{marketOverride ?? stock.market}</span>
      </p>
    </section>
  );
}

export function SearchPanel({ onClose }: SearchPanelProps) {
  useEscape(onClose);
  return (
    <div className="search-panel" data-placeholder="search-panel">
      <header className="stock-detail-header">
        <span>搜索</span>
        <ModalCloseButton onClick={onClose} />
      </header>
      <p className="user-panel-hint">搜索即将上线</p>
    </div>
  );
}

export function SkinPicker({ current, onChange, onClose }: SkinPickerProps) {
  useEscape(onClose);
  return (
    <div className="skin-picker" data-placeholder="skin-picker" role="radiogroup" aria-label="皮肤">
      {SETTINGS_SKINS.map((skin) => (
        <button
          key={skin}
          type="button"
          role="radio"
          aria-checked={skin === current}
          className={`seg-item${skin === current ? " seg-item-active" : ""}`}
          onClick={() => onChange(skin)}
        >
          {skin}
        </button>
      ))}
    </div>
  );
}

export function StockContextMenu({ x, y, stockName, pinned, onDelete, onClose, onTogglePin, onAskAi, onSetAlert }: StockContextMenuProps) {
  useEscape(onClose);
  return (
    <div className="context-menu-backdrop" onClick={onClose}>
      <div className="context-menu" role="menu" aria-label={stockName} style={{ left: x, top: y }} onClick={(e) => e.stopPropagation()}>
        <button type="button" role="menuitem" onClick={() => (onTogglePin(), onClose())}>
          {pinned ? "取消置顶" : "置顶"}
        </button>
        <button type="button" role="menuitem" onClick={() => (onAskAi(), onClose())}>
          问 AI
        </button>
        {onSetAlert ? (
          <button type="button" role="menuitem" onClick={onSetAlert}>
            价格提醒
          </button>
        ) : null}
        <button type="button" role="menuitem" onClick={onDelete}>
          删除
        </button>
      </div>
    </div>
  );
}
