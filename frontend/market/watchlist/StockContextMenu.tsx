// The right-click menu of a watchlist row, kept 4 px inside the window.

import "./watchlist.css";
import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { AskAiIcon, DeleteIcon, PinIcon, PriceAlertIcon } from "../../shell/icons";
import { useFeatureFlag } from "../../shell/featureFlags";
import { useOutsidePressAndEscape } from "./outsidePress";

export const CONTEXT_MENU_MARGIN_PX = 4;
export const PRICE_ALERT_FLAG = "features.priceAlert.enabled";

export interface StockContextMenuProps {
  x: number;
  y: number;
  stockName: string;
  pinned: boolean;
  onDelete: () => void;
  onClose: () => void;
  onTogglePin?: () => void;
  onAskAi: () => void;
  onSetAlert?: () => void;
}

/** Moves a box of the given size at (x, y) so it lies inside the window with the margin on every side. */
export function clampMenuPosition(x: number, y: number, width: number, height: number, viewWidth: number, viewHeight: number) {
  const m = CONTEXT_MENU_MARGIN_PX;
  const left = Math.max(m, Math.min(x, viewWidth - m - width));
  const top = Math.max(m, Math.min(y, viewHeight - m - height));
  return { left, top };
}

export function StockContextMenu({ x, y, stockName, pinned, onDelete, onClose, onTogglePin, onAskAi, onSetAlert }: StockContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  const alertsOn = useFeatureFlag(PRICE_ALERT_FLAG, false);
  useOutsidePressAndEscape(menu, onClose);

  useLayoutEffect(() => {
    const fit = () => {
      // Layout sizes: the opening animation's scale must not shrink what is clamped.
      const element = menu.current;
      setPlace(clampMenuPosition(x, y, element?.offsetWidth ?? 0, element?.offsetHeight ?? 0, window.innerWidth, window.innerHeight));
    };
    fit();
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, [x, y]);

  const origin = `${x < window.innerWidth / 2 ? "left" : "right"} ${y < window.innerHeight / 2 ? "top" : "bottom"}`;
  const style = { left: place.left, top: place.top, "--context-origin": origin } as CSSProperties;
  const then = (callback: () => void) => () => {
    callback();
    onClose();
  };

  return (
    <>
      <div
        className="context-menu-backdrop"
        onMouseDown={onClose}
        onContextMenu={(event) => {
          event.preventDefault();
          onClose();
        }}
      />
      <div className="context-menu" role="menu" ref={menu} style={style}>
        <div className="context-menu-header">{stockName}</div>
        <div className="context-menu-divider" />
        {onTogglePin && (
          <button type="button" role="menuitem" className="context-menu-item" onClick={then(onTogglePin)}>
            <PinIcon size={16} />
            <span>{pinned ? "取消置顶" : "置顶"}</span>
          </button>
        )}
        <button type="button" role="menuitem" className="context-menu-item" onClick={onDelete}>
          <DeleteIcon size={16} />
          <span>删除</span>
        </button>
        <button type="button" role="menuitem" className="context-menu-item" onClick={then(onAskAi)}>
          <AskAiIcon size={16} />
          <span>AI 问股</span>
        </button>
        {alertsOn && onSetAlert ? (
          <button type="button" role="menuitem" className="context-menu-item" onClick={then(onSetAlert)}>
            <PriceAlertIcon size={16} />
            <span>价格提醒</span>
          </button>
        ) : (
          <button type="button" role="menuitem" className="context-menu-item is-disabled" disabled aria-disabled="true">
            <PriceAlertIcon size={16} />
            <span>价格提醒</span>
            <span className="context-menu-badge">即将开放</span>
          </button>
        )}
      </div>
    </>
  );
}
