// The status item's title: one watchlist row at a time, the first character
// of its name and its change. During the A-share session the title steps to
// the next row every interval; outside it, it holds and rechecks each minute.

import { useEffect, useRef } from "react";
import { isRegularSession } from "../market/session";
import { invoke, isDesktopShell } from "./bridge";
import { hasStatusItemTitle } from "./platformRoles";

export const TRAY_TITLE_RECHECK_MS = 60000;

export interface TitleRow {
  readonly name: string;
  readonly changePercent: number;
}

/** "示 -1.50%": first code point of the trimmed name, a space, the change with two decimals. */
export function formatTrayTitle(row: TitleRow): string {
  const first = [...row.name.trim()][0] ?? "";
  const change = Number.isFinite(row.changePercent) ? row.changePercent : 0;
  return `${first} ${change.toFixed(2)}%`;
}

/** Never throws and is not awaited: a refusal is only logged. */
export function setTrayTitle(title: string): void {
  if (!isDesktopShell()) return;
  invoke("set_tray_title", { title }).catch((error: unknown) => {
    console.warn("[tray] set_tray_title failed:", error);
  });
}

export function useTrayTitleRotation(rows: readonly TitleRow[], enabled: boolean, intervalMs: number): void {
  const latestRows = useRef(rows);
  latestRows.current = rows;
  const index = useRef(0);

  useEffect(() => {
    if (!enabled || !hasStatusItemTitle()) {
      setTrayTitle("");
      return;
    }
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = () => {
      if (stopped) return;
      const current = latestRows.current;
      if (current.length === 0) {
        setTrayTitle("");
        timer = setTimeout(tick, intervalMs);
        return;
      }
      index.current %= current.length;
      setTrayTitle(formatTrayTitle(current[index.current]));
      if (!isRegularSession(Date.now())) {
        timer = setTimeout(tick, TRAY_TITLE_RECHECK_MS);
        return;
      }
      index.current = (index.current + 1) % current.length;
      timer = setTimeout(tick, intervalMs);
    };
    tick();
    return () => {
      stopped = true;
      clearTimeout(timer);
      setTrayTitle("");
    };
  }, [enabled, intervalMs]);
}
