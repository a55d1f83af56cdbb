// The four framework events that cross between the back end and the pages of
// the two windows. Bus topics never leave their window; what must cross
// travels as one of these, through the shell's emit and listen.

import { emit, isDesktopShell, listen, type UnlistenFn } from "../desktop/bridge";

export const WINDOW_EVENTS = Object.freeze({
  NOTIFICATION_NAVIGATION_WAKEUP: "notification-navigation-wakeup",
  TICKER_DATA: "ticker:data",
  TICKER_READY: "ticker:ready",
  ANALYTICS_TRACK: "analytics:track",
} as const);

export interface WindowEventPayloads {
  /** Sent by the back end to every window; the receiver ignores the payload. */
  "notification-navigation-wakeup": null;
  /** Watchlist rows for the ticker window; a missing list reads as empty, a missing or zero interval as 3,000 ms. */
  "ticker:data": { stocks: unknown[]; intervalMs: number };
  "ticker:ready": null;
  "analytics:track": { event: string; props: Record<string, unknown> };
}

export type WindowEventName = keyof WindowEventPayloads;

/** Sends to every window of the application; outside the shell nothing is sent. */
export async function emitWindowEvent<N extends WindowEventName>(name: N, payload: WindowEventPayloads[N]): Promise<void> {
  if (!isDesktopShell()) return;
  await emit(name, payload);
}

/**
 * Listens from any sender. The payload is handed over as it arrived: it crossed
 * a process boundary, so receivers check its fields before use. Outside the
 * shell nothing arrives and the returned function does nothing.
 */
export async function listenWindowEvent<N extends WindowEventName>(
  name: N,
  handler: (payload: unknown) => void,
): Promise<UnlistenFn> {
  if (!isDesktopShell()) return () => {};
  return listen(name, (event) => handler(event.payload));
}
