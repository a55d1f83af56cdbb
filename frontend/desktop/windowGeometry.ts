// The main window comes back with the size and at the place the user left
// it: its inner size (logical points) and position (physical pixels) are
// kept in local storage, saved 500 ms after the last resize or move (one
// made while the page loaded included). On a desktop that does not let a
// window be placed (Wayland) the position is neither restored nor saved: the
// one kept stays for a desktop that does.

import { useEffect } from "react";
import { isDesktopShell, type UnlistenFn } from "./bridge";
import { canPlaceWindow } from "./platformRoles";
import { currentWindow } from "./window";

export const WINDOW_POSITION_KEY = "tavelund_window_position";
export const WINDOW_SIZE_KEY = "tavelund_window_size";
export const GEOMETRY_SAVE_DELAY_MS = 500;
export const MIN_WINDOW_WIDTH = 300;
export const MIN_WINDOW_HEIGHT = 220;
export const WINDOW_EDGE_RESERVE = 120;

interface Point {
  x: number;
  y: number;
}
interface Size {
  width: number;
  height: number;
}

function readJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage only loses this save.
  }
}

export function readSavedPosition(): Point | null {
  const value = readJson(WINDOW_POSITION_KEY) as Partial<Point> | null;
  if (!value || typeof value !== "object" || typeof value.x !== "number" || typeof value.y !== "number") return null;
  return { x: value.x, y: value.y };
}

export function readSavedSize(): Size | null {
  const value = readJson(WINDOW_SIZE_KEY) as Partial<Size> | null;
  if (!value || typeof value !== "object" || !Number.isFinite(value.width) || !Number.isFinite(value.height)) return null;
  return {
    width: Math.max(MIN_WINDOW_WIDTH, value.width as number),
    height: Math.max(MIN_WINDOW_HEIGHT, value.height as number),
  };
}

/** Keeps a saved position at least 120 px inside the monitor the window is on. */
export function clampToMonitor(point: Point, monitor: { position: Point; size: Size } | null): Point {
  if (!monitor) return point;
  const { x: mx, y: my } = monitor.position;
  const { width: mw, height: mh } = monitor.size;
  return {
    x: Math.min(Math.max(point.x, mx), mx + mw - WINDOW_EDGE_RESERVE),
    y: Math.min(Math.max(point.y, my), my + mh - WINDOW_EDGE_RESERVE),
  };
}

/**
 * The logical size to save for a physical one, or null for a size that is
 * not a real one: some window managers report 0 × 0 while the window is
 * minimised, which must not replace the saved size.
 */
export function sizeToSave(physical: Size, scale: number): Size | null {
  if (!(physical.width > 0) || !(physical.height > 0) || !(scale > 0)) return null;
  // Math.round rounds halves up, as wanted for these positive values.
  return {
    width: Math.max(MIN_WINDOW_WIDTH, Math.round(physical.width / scale)),
    height: Math.max(MIN_WINDOW_HEIGHT, Math.round(physical.height / scale)),
  };
}

export function useWindowGeometryMemory(): void {
  useEffect(() => {
    if (!isDesktopShell()) return;
    let unmounted = false;
    const unlisteners: UnlistenFn[] = [];
    let moveTimer: ReturnType<typeof setTimeout> | undefined;
    let resizeTimer: ReturnType<typeof setTimeout> | undefined;
    const keep = (unlisten: UnlistenFn) => {
      if (unmounted) unlisten();
      else unlisteners.push(unlisten);
    };

    (async () => {
      const win = currentWindow();
      const size = readSavedSize();
      if (size) await win.setSize(size.width, size.height, "logical");
      const placeable = canPlaceWindow();
      const position = placeable ? readSavedPosition() : null;
      let place: Point | null = null;
      if (position) {
        let monitor = null;
        try {
          monitor = await win.currentMonitor();
        } catch {
          monitor = null;
        }
        place = clampToMonitor(position, monitor);
        await win.setPosition(place.x, place.y, "physical");
      }
      if (unmounted) return;
      const saveMoveLater = (moved: Point) => {
        clearTimeout(moveTimer);
        moveTimer = setTimeout(() => writeJson(WINDOW_POSITION_KEY, { x: moved.x, y: moved.y }), GEOMETRY_SAVE_DELAY_MS);
      };
      const saveSizeLater = (resized: Size) => {
        clearTimeout(resizeTimer);
        resizeTimer = setTimeout(() => {
          win
            .scaleFactor()
            .then((scale) => {
              if (unmounted) return;
              const logical = sizeToSave(resized, scale);
              if (logical) writeJson(WINDOW_SIZE_KEY, logical);
            })
            .catch(() => {
              // Without the scale factor the size cannot be told in points.
            });
        }, GEOMETRY_SAVE_DELAY_MS);
      };
      if (placeable) keep(await win.onMoved(saveMoveLater));
      keep(await win.onResized(saveSizeLater));
      // The window shows before the page runs, and its events reach only
      // listeners that exist: a move or resize made before these were there
      // is read from the window now. Unmoved from the restored place (or the
      // saved size) nothing is saved, so a clamped place keeps the saved one.
      const [now, inner, scale] = await Promise.all([placeable ? win.outerPosition() : null, win.innerSize(), win.scaleFactor()]);
      if (unmounted) return;
      if (now && (!place || now.x !== place.x || now.y !== place.y)) saveMoveLater(now);
      const logical = inner ? sizeToSave(inner, scale) : null;
      if (logical && (!size || logical.width !== size.width || logical.height !== size.height)) saveSizeLater(inner);
    })().catch((error: unknown) => {
      console.error("窗口位置/尺寸记忆初始化失败:", error);
    });

    return () => {
      unmounted = true;
      clearTimeout(moveTimer);
      clearTimeout(resizeTimer);
      for (const unlisten of unlisteners.splice(0)) unlisten();
    };
  }, []);
}
