// The ticker control, run by the app root in the main window: opens and
// closes the floating ticker window and feeds it the watchlist rows through
// the "ticker:data" event, answering the ticker page's "ticker:ready".

import { useEffect, useRef } from "react";
import { emit, invoke, isDesktopShell, listen } from "./bridge";
import { hasTickerWindow } from "./platformRoles";

export const TICKER_POSITION_KEY = "tavelund_ticker_pos";

export interface TickerRow {
  readonly code: string;
  readonly name: string;
  readonly changePercent: number;
  readonly quoteCachedAt?: string;
}

export interface TickerData<Row = TickerRow> {
  stocks: readonly Row[];
  intervalMs: number;
}

/** The saved top-left corner of the ticker window in logical points, or null. */
export function readTickerPosition(): { x: number; y: number } | null {
  try {
    const text = localStorage.getItem(TICKER_POSITION_KEY);
    if (text === null) return null;
    const value = JSON.parse(text) as { x?: unknown; y?: unknown } | null;
    if (!value || typeof value !== "object" || typeof value.x !== "number" || typeof value.y !== "number") return null;
    return { x: value.x, y: value.y };
  } catch {
    return null;
  }
}

/** Never throws: a refusal is logged and not retried. */
export async function setTickerWindowVisible(visible: boolean): Promise<void> {
  if (!isDesktopShell()) return;
  const position = visible ? readTickerPosition() : null;
  try {
    await invoke("set_ticker_window", { visible, x: position?.x ?? null, y: position?.y ?? null });
  } catch (error) {
    console.error("窄条窗口切换失败:", error);
  }
}

export async function sendTickerData<Row>(rows: readonly Row[], intervalMs: number): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    await emit("ticker:data", { stocks: rows, intervalMs });
  } catch {
    // The ticker page asks again with "ticker:ready" when it loads.
  }
}

function changeKey(rows: readonly TickerRow[], intervalMs: number): string {
  return JSON.stringify({ s: rows.map((r) => [r.code, r.name, r.changePercent, typeof r.quoteCachedAt === "string"]), i: intervalMs });
}

export function useTickerWindow<Row extends TickerRow>(rows: readonly Row[], enabled: boolean, intervalMs: number): void {
  const onWindows = hasTickerWindow();
  const wanted = onWindows && enabled && rows.length > 0;
  const latest = useRef({ rows, intervalMs });
  latest.current = { rows, intervalMs };
  // Only a shown ticker needs the key (a text of every row, made at each render).
  const key = wanted ? changeKey(rows, intervalMs) : "";

  const wantedNow = useRef(wanted);
  wantedNow.current = wanted;
  // One call per change of "wanted" (false when it ends), and a close when
  // the control unmounts while the ticker is shown.
  useEffect(() => {
    if (onWindows) void setTickerWindowVisible(wanted);
  }, [onWindows, wanted]);
  useEffect(
    () => () => {
      if (wantedNow.current) void setTickerWindowVisible(false);
    },
    [],
  );

  useEffect(() => {
    if (!wanted) return;
    void sendTickerData(latest.current.rows, latest.current.intervalMs);
  }, [wanted, key]);

  useEffect(() => {
    if (!wanted) return;
    let stopped = false;
    let unlisten: (() => void) | undefined;
    listen("ticker:ready", () => {
      void sendTickerData(latest.current.rows, latest.current.intervalMs);
    }).then((stop) => {
      if (stopped) stop();
      else unlisten = stop;
    });
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [wanted]);
}
