// Drag to reorder, shared by every watchlist skin. A press becomes a drag
// only past the threshold; while it lasts the document root carries
// data-stock-reordering (the shell's background drag stands aside), and every
// way a drag ends takes that mark away again.

import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { edgeScrollStep, insideBoth, passesDragThreshold, reorderTargetIndex, rowSpanOf, shiftOf } from "./reorderMath";

export const REORDERING_ATTRIBUTE = "data-stock-reordering";
export const REORDERING_BODY_CLASS = "stock-reordering";
export const REORDER_ROW_ATTRIBUTE = "data-stock-reorder-row";

export interface UseStockReorderOptions {
  codes: readonly string[];
  onReorder: (assetId: string, targetIndex: number) => void;
}

export interface RowBinding {
  "data-stock-reorder-row": string;
  className: string;
  style?: CSSProperties;
  onPointerDown: (event: ReactPointerEvent<HTMLElement>) => void;
}

export interface StockReorder {
  containerRef: RefObject<HTMLElement | null>;
  rowBindings: RowBinding[];
}

interface Press {
  assetId: string;
  index: number;
  pointerId: number;
  startX: number;
  startY: number;
  offsetY: number;
  height: number;
  span: number;
  centres: number[];
  scrollBox: HTMLElement;
  scrollTop: number;
  dragging: boolean;
}

interface DragView {
  index: number;
  target: number;
  dy: number;
  span: number;
}

function findScrollBox(start: HTMLElement): HTMLElement {
  for (let node: HTMLElement | null = start; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return start;
}

function markReordering(on: boolean): void {
  if (on) {
    document.documentElement.setAttribute(REORDERING_ATTRIBUTE, "true");
    document.body.classList.add(REORDERING_BODY_CLASS);
  } else {
    document.documentElement.removeAttribute(REORDERING_ATTRIBUTE);
    document.body.classList.remove(REORDERING_BODY_CLASS);
  }
}

export function useStockReorder({ codes, onReorder }: UseStockReorderOptions): StockReorder {
  const containerRef = useRef<HTMLElement | null>(null);
  const press = useRef<Press | null>(null);
  const detach = useRef<() => void>(() => {});
  const [view, setView] = useState<DragView | null>(null);
  // A drop re-renders the rows in their new order without transforms; for
  // that one paint the transform transition is off, so rows do not slide in
  // from where they were shifted.
  const [settling, setSettling] = useState(false);
  const latestTarget = useRef(0);
  const onReorderRef = useRef(onReorder);
  onReorderRef.current = onReorder;

  const swallowNextClick = useCallback(() => {
    const swallow = (event: MouseEvent) => {
      event.preventDefault();
      event.stopPropagation();
    };
    document.addEventListener("click", swallow, true);
    setTimeout(() => document.removeEventListener("click", swallow, true), 0);
  }, []);

  const end = useCallback(
    (commit: boolean, releaseX?: number, releaseY?: number) => {
      const current = press.current;
      press.current = null;
      detach.current();
      detach.current = () => {};
      if (!current) return;
      markReordering(false);
      setView(null);
      if (!current.dragging) return;
      swallowNextClick();
      if (!commit || releaseX === undefined || releaseY === undefined) return;
      const container = containerRef.current;
      if (!container) return;
      const target = latestTarget.current;
      if (target === current.index) return;
      if (!insideBoth(releaseX, releaseY, container.getBoundingClientRect(), current.scrollBox.getBoundingClientRect())) return;
      setSettling(true);
      requestAnimationFrame(() => requestAnimationFrame(() => setSettling(false)));
      onReorderRef.current(current.assetId, target);
    },
    [swallowNextClick],
  );

  const move = useCallback((event: PointerEvent) => {
    const current = press.current;
    if (!current || event.pointerId !== current.pointerId) return;
    if (!current.dragging) {
      if (!passesDragThreshold(event.clientX - current.startX, event.clientY - current.startY)) return;
      current.dragging = true;
      markReordering(true);
    }
    event.preventDefault();
    const box = current.scrollBox;
    const step = edgeScrollStep(event.clientY, box.getBoundingClientRect(), box.scrollHeight > box.clientHeight);
    if (step !== 0) box.scrollTop += step;
    const scrolled = box.scrollTop - current.scrollTop;
    const centre = event.clientY - current.offsetY + current.height / 2;
    const target = reorderTargetIndex(current.centres, current.index, centre, scrolled);
    latestTarget.current = target;
    setView({ index: current.index, target, dy: event.clientY - current.startY + scrolled, span: current.span });
  }, []);

  const onPointerDown = useCallback(
    (assetId: string, index: number, event: ReactPointerEvent<HTMLElement>) => {
      if (event.button !== 0 || event.isPrimary === false) return;
      const container = containerRef.current;
      if (!container) return;
      end(false);
      const rows = Array.from(container.querySelectorAll<HTMLElement>(`[${REORDER_ROW_ATTRIBUTE}]`));
      const rects = rows.map((row) => row.getBoundingClientRect());
      const own = event.currentTarget.getBoundingClientRect();
      const position = rows.indexOf(event.currentTarget);
      const scrollBox = findScrollBox(container);
      press.current = {
        assetId,
        index,
        pointerId: event.pointerId,
        startX: event.clientX,
        startY: event.clientY,
        offsetY: event.clientY - own.top,
        height: own.height,
        span: rowSpanOf(
          rects.map((rect) => rect.top),
          position < 0 ? index : position,
          own.height,
        ),
        centres: rects.map((rect) => rect.top + rect.height / 2),
        scrollBox,
        scrollTop: scrollBox.scrollTop,
        dragging: false,
      };
      latestTarget.current = index;
      const pointerId = event.pointerId;
      const up = (e: PointerEvent) => {
        if (e.pointerId !== pointerId || !press.current) return;
        if (press.current.dragging) {
          e.preventDefault();
          e.stopPropagation();
        }
        end(true, e.clientX, e.clientY);
      };
      const cancel = (e: PointerEvent) => {
        if (e.pointerId === pointerId) end(false);
      };
      const key = (e: KeyboardEvent) => {
        if (e.key === "Escape" && press.current?.dragging) {
          e.preventDefault();
          end(false);
        }
      };
      window.addEventListener("pointermove", move, { capture: true, passive: false });
      window.addEventListener("pointerup", up, true);
      window.addEventListener("pointercancel", cancel, true);
      window.addEventListener("keydown", key, true);
      detach.current = () => {
        window.removeEventListener("pointermove", move, true);
        window.removeEventListener("pointerup", up, true);
        window.removeEventListener("pointercancel", cancel, true);
        window.removeEventListener("keydown", key, true);
      };
    },
    [end, move],
  );

  // A change of the rows themselves (not of their quotes) ends any drag. The
  // bindings are the same objects until the rows or the drag change, so rows
  // that show the same texts can skip rendering.
  const codesKey = codes.join("\u0000");
  useEffect(() => () => end(false), [codesKey, end]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const rowCodes = useMemo(() => codes, [codesKey]);

  const rowBindings = useMemo(
    () =>
      rowCodes.map((assetId, index): RowBinding => {
        let className = "";
        let style: CSSProperties | undefined = settling ? { transition: "none" } : undefined;
        if (view) {
          if (index === view.index) {
            className = "stock-reorder-dragging";
            style = { transform: `translate3d(0, ${view.dy}px, 0) scale(1.02)`, zIndex: 2, position: "relative" };
          } else {
            className = "stock-reorder-shifting";
            const shift = shiftOf(index, view.index, view.target, view.span);
            style = { transform: `translate3d(0, ${shift}px, 0)` };
          }
        }
        return {
          "data-stock-reorder-row": assetId,
          className,
          ...(style ? { style } : {}),
          onPointerDown: (event) => onPointerDown(assetId, index, event),
        };
      }),
    [rowCodes, view, settling, onPointerDown],
  );

  return { containerRef, rowBindings };
}
