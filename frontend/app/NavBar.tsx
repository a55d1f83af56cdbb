// The bar above the market and AI views: search, the window-opacity control,
// the skin button and, on Windows, the window buttons. Every action is
// reported to the app root; the bar keeps only whether its popover is open.

import { memo, useEffect, useRef, useState, type SyntheticEvent } from "react";
import { canSetWindowOpacity } from "../desktop/platformRoles";
import { IS_MAC, IS_WINDOWS } from "../shell/platform";
import { OPACITY_MAX, OPACITY_MIN, OPACITY_STEP } from "../shell/settings";
import { OpacityIcon, SearchIcon, SkinIcon } from "../shell/icons";
import { SKIN_PICKER_TOGGLE_ATTRIBUTE } from "../market/shellServices";
import { dragRegion } from "./dragRegion";
import { windowAction } from "./windowAction";

/** Presses within this time after the popover opens are not taken as outside presses. */
export const POPOVER_OUTSIDE_PRESS_DELAY_MS = 50;

export interface NavBarProps {
  opacity?: number;
  onOpacityChange?: (value: number) => void;
  opacityLocked?: boolean;
  onOpacityLockedClick?: () => void;
  onSearchClick?: () => void;
  onSkinClick?: () => void;
  closeToTrayOnClose?: boolean;
  closeToTraySyncing?: boolean;
}

// Keeps a slider press from reaching document listeners, so no open popover
// takes a drag of the opacity for an outside press, whichever of the press's
// events it listens for.
function stopAtRoot(event: SyntheticEvent) {
  event.stopPropagation();
}

const pressStaysHere = { onPointerDown: stopAtRoot, onMouseDown: stopAtRoot, onTouchStart: stopAtRoot };

// The skin button's press does reach them, so it closes every other popover;
// only the skin picker leaves it to the button's click, which toggles it.
const skinPickerToggle = { [SKIN_PICKER_TOGGLE_ATTRIBUTE]: "" };

function closeButtonTitle(syncing: boolean, closeToTray: boolean): string {
  if (syncing) return "正在同步关闭行为…";
  return closeToTray ? "关闭(最小化到托盘)" : "关闭并退出";
}

function NavBarView({
  opacity = 100,
  onOpacityChange,
  opacityLocked = false,
  onOpacityLockedClick,
  onSearchClick,
  onSkinClick,
  closeToTrayOnClose = false,
  closeToTraySyncing = false,
}: NavBarProps) {
  const [popoverOpen, setPopoverOpen] = useState(false);
  const groupRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!popoverOpen) return undefined;
    const onPointerDown = (event: Event) => {
      const group = groupRef.current;
      if (group && event.target instanceof Node && group.contains(event.target)) return;
      setPopoverOpen(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") setPopoverOpen(false);
    };
    const timer = setTimeout(() => {
      document.addEventListener("pointerdown", onPointerDown);
    }, POPOVER_OUTSIDE_PRESS_DELAY_MS);
    window.addEventListener("keydown", onKeyDown);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("pointerdown", onPointerDown);
      window.removeEventListener("keydown", onKeyDown);
    };
  }, [popoverOpen]);

  // Where the desktop draws no translucent window the popover says so in
  // place of a slider that would move and change nothing.
  const opacityAllowed = canSetWindowOpacity();
  const platformClass = IS_MAC ? " navbar-mac" : IS_WINDOWS ? " navbar-windows" : "";
  return (
    <nav className={`navbar${platformClass}`} {...dragRegion}>
      <div className="navbar-left" {...dragRegion}>
        {IS_MAC ? <div className="window-controls-spacer" {...dragRegion} /> : null}
      </div>
      <div className="navbar-right">
        <button type="button" className="nav-search" onClick={() => onSearchClick?.()}>
          <SearchIcon size={12} />
          <span className="nav-search-text">搜索</span>
        </button>
        <div className="nav-opacity" ref={groupRef}>
          <button
            type="button"
            className="nav-icon-btn"
            title={opacityAllowed ? `窗口透明度 ${opacity}%` : "窗口透明度"}
            onClick={() => {
              if (opacityLocked) onOpacityLockedClick?.();
              else setPopoverOpen((open) => !open);
            }}
          >
            <OpacityIcon size={20} />
          </button>
          {popoverOpen && !opacityLocked ? (
            <div className="nav-opacity-panel">
              {opacityAllowed ? (
                <>
                  <input
                    type="range"
                    className="nav-opacity-slider"
                    min={OPACITY_MIN}
                    max={OPACITY_MAX}
                    step={OPACITY_STEP}
                    value={opacity}
                    aria-label="窗口透明度"
                    {...pressStaysHere}
                    onChange={(event) => onOpacityChange?.(Number(event.target.value))}
                  />
                  <span className="nav-opacity-readout">{opacity}%</span>
                </>
              ) : (
                <span className="nav-opacity-unavailable">当前桌面不允许调整窗口透明度</span>
              )}
            </div>
          ) : null}
        </div>
        <button
          type="button"
          className="nav-icon-btn"
          title="皮肤"
          {...skinPickerToggle}
          onClick={() => onSkinClick?.()}
        >
          <SkinIcon size={20} />
        </button>
        {IS_WINDOWS ? (
          <div className="win-controls">
            <button type="button" className="win-control-btn" title="最小化" onClick={() => void windowAction("minimize")}>
              ─
            </button>
            <button
              type="button"
              className="win-control-btn win-control-close"
              title={closeButtonTitle(closeToTraySyncing, closeToTrayOnClose)}
              disabled={closeToTraySyncing}
              onClick={() => void windowAction("close")}
            >
              ✕
            </button>
          </div>
        ) : null}
      </div>
    </nav>
  );
}

// A poll renders the app again; the bar renders only when what it shows changes.
export const NavBar = memo(NavBarView);
