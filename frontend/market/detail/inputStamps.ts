// Input events stamped from the monotonic clock, for the chart library.
//
// WebKit stamps an input event from the wall clock: after the wall clock
// steps forward (a wake from sleep, a time sync), the timeStamp of every
// mouse event reads 0 for as long as the step. The chart library takes a
// mouse event stamped less than 500 ms after its last touch (none: 0) for
// one a touch screen emulated and drops it, and with it the crosshair and
// the tooltip. Each event is stamped again with the page's monotonic clock
// (the time base timeStamp is defined in) before the library reads it.

import { monotonicNow } from "../monotonicClock";

const STAMPED = ["mousedown", "mousemove", "mouseup", "mouseenter", "mouseleave", "dblclick", "touchstart", "touchmove", "touchend", "touchcancel"] as const;

function restamp(event: Event): void {
  Object.defineProperty(event, "timeStamp", { value: monotonicNow(), configurable: true });
}

const OPTIONS = { capture: true, passive: true } as const;
/** Charts of each document that asked; the listeners stay while there is one. */
const users = new WeakMap<Document, number>();

/**
 * Re-stamps the document's mouse and touch events ahead of every other
 * listener (the library listens on its element and, while pressed, on the
 * document's root) until the returned function is called.
 */
export function stampInputMonotonically(doc: Document): () => void {
  const count = users.get(doc) ?? 0;
  if (count === 0) for (const type of STAMPED) doc.addEventListener(type, restamp, OPTIONS);
  users.set(doc, count + 1);
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    const left = (users.get(doc) ?? 1) - 1;
    users.set(doc, left);
    if (left === 0) for (const type of STAMPED) doc.removeEventListener(type, restamp, OPTIONS);
  };
}
