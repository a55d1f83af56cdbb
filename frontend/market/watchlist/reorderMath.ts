// The arithmetic of dragging a watchlist row, apart from any DOM: where the
// dragged row would land, when the list scrolls, and how far the others move.

export const REORDER_DRAG_THRESHOLD_PX = 4;
export const REORDER_EDGE_ZONE_MAX_PX = 28;
export const REORDER_SCROLL_STEP_PX = 8;

export interface VerticalBox {
  top: number;
  bottom: number;
}

export interface Rect extends VerticalBox {
  left: number;
  right: number;
}

/** Only a move of more than the threshold, in straight-line distance, starts a drag. */
export function passesDragThreshold(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) > REORDER_DRAG_THRESHOLD_PX;
}

/** The space one row takes: from its top to the next row's top, else from the previous row's top. */
export function rowSpanOf(tops: readonly number[], index: number, height: number): number {
  let span = height;
  if (index + 1 < tops.length) span = tops[index + 1] - tops[index];
  else if (index > 0) span = tops[index] - tops[index - 1];
  return Math.max(span, height);
}

/** How many other rows, at their press-time centres moved by the scroll since, lie above the dragged centre. */
export function reorderTargetIndex(centres: readonly number[], startIndex: number, draggedCentre: number, scrolled: number): number {
  let above = 0;
  centres.forEach((centre, index) => {
    if (index !== startIndex && centre - scrolled < draggedCentre) above += 1;
  });
  return Math.min(Math.max(above, 0), Math.max(centres.length - 1, 0));
}

/** The scroll step while the pointer is near an edge of a box that can scroll: -8, 0 or 8. */
export function edgeScrollStep(pointerY: number, box: VerticalBox, canScroll: boolean): number {
  if (!canScroll) return 0;
  const zone = Math.min(REORDER_EDGE_ZONE_MAX_PX, (box.bottom - box.top) / 4);
  if (pointerY <= box.top + zone) return -REORDER_SCROLL_STEP_PX;
  if (pointerY >= box.bottom - zone) return REORDER_SCROLL_STEP_PX;
  return 0;
}

/** The vertical shift of a row that is not dragged, while a drag moves `start` to `target`. */
export function shiftOf(index: number, start: number, target: number, span: number): number {
  if (target > start && index > start && index <= target) return -span;
  if (target < start && index >= target && index < start) return span;
  return 0;
}

/** Whether a point lies in the part of the window both boxes cover, edges included. */
export function insideBoth(x: number, y: number, a: Rect, b: Rect): boolean {
  const left = Math.max(a.left, b.left);
  const right = Math.min(a.right, b.right);
  const top = Math.max(a.top, b.top);
  const bottom = Math.min(a.bottom, b.bottom);
  return x >= left && x <= right && y >= top && y <= bottom;
}
