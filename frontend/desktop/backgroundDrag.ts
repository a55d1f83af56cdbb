// The main window moves when its background is dragged only while the
// pointer is over a drag region of the page, away from the window's edges and
// from anything the user interacts with: clicks, selection, row reordering,
// chart gestures and window resizing are never taken for a window drag.

import { useEffect } from "react";
import { invoke, isDesktopShell } from "./bridge";
import { hasBackgroundDrag } from "./platformRoles";

export const DRAG_REGION_ATTRIBUTE = "data-tavelund-drag-region";
export const DRAG_EDGE_MARGIN = 10;
export const DRAG_EXCLUDED_SELECTOR = [
  "input",
  "textarea",
  "select",
  "button",
  "a",
  '[role="switch"]',
  '[role="radio"]',
  '[role="radiogroup"]',
  '[contenteditable="true"]',
  "[data-stock-reorder-row]",
  "[data-kline-interactive]",
].join(", ");

/** Never throws; every failure is dropped. */
export function sendBackgroundDrag(enabled: boolean): void {
  if (!isDesktopShell()) return;
  invoke("set_background_drag", { enabled }).catch(() => {});
}

/** Whether a pointer move at (x, y) over `target` should leave dragging on. */
export function wantsBackgroundDrag(target: Element, x: number, y: number, view: Window): boolean {
  const inRegion = target.closest(`[${DRAG_REGION_ATTRIBUTE}]`) !== null;
  const excluded = target.closest(DRAG_EXCLUDED_SELECTOR) !== null;
  const reordering = target.ownerDocument.documentElement.getAttribute("data-stock-reordering") === "true";
  const nearEdge =
    x <= DRAG_EDGE_MARGIN ||
    x >= view.innerWidth - DRAG_EDGE_MARGIN ||
    y <= DRAG_EDGE_MARGIN ||
    y >= view.innerHeight - DRAG_EDGE_MARGIN;
  return inRegion && !excluded && !nearEdge && !reordering;
}

export function useBackgroundDrag(): void {
  useEffect(() => {
    if (!hasBackgroundDrag()) return;
    let lastSent: boolean | null = null;
    const send = (value: boolean) => {
      if (value === lastSent) return;
      lastSent = value;
      sendBackgroundDrag(value);
    };
    send(false);
    const onMove = (event: MouseEvent) => {
      if (!(event.target instanceof Element)) return;
      send(wantsBackgroundDrag(event.target, event.clientX, event.clientY, window));
    };
    document.addEventListener("mousemove", onMove, true);
    return () => {
      document.removeEventListener("mousemove", onMove, true);
      sendBackgroundDrag(true);
    };
  }, []);
}
