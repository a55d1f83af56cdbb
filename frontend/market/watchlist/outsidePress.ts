import { useEffect, useRef, type RefObject } from "react";

export const OUTSIDE_PRESS_DELAY_MS = 50;

/**
 * Calls `onDismiss` for a mouse press outside `ref` (listened to only from
 * 50 ms after opening, so the press that opened it does not count) and for
 * Escape. A press inside an element matching `toggleSelector` (the button
 * that opens and closes this popover) is left to that button's own click.
 */
export function useOutsidePressAndEscape(
  ref: RefObject<HTMLElement | null>,
  onDismiss: () => void,
  toggleSelector?: string,
): void {
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  useEffect(() => {
    const press = (event: MouseEvent) => {
      const element = ref.current;
      const target = event.target instanceof Element ? event.target : null;
      if (element && target && element.contains(target)) return;
      if (toggleSelector && target?.closest(toggleSelector)) return;
      dismiss.current();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") dismiss.current();
    };
    const timer = setTimeout(() => document.addEventListener("mousedown", press), OUTSIDE_PRESS_DELAY_MS);
    window.addEventListener("keydown", key);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("mousedown", press);
      window.removeEventListener("keydown", key);
    };
  }, [ref, toggleSelector]);
}
