// The status item's title: one watchlist row at a time, the first character
// of its name and its change. During the A-share session the title steps to
// the next row every interval; outside it, it holds and rechecks each minute.
// A row without a quote says "--", never a change of 0.00 %.

import { useEffect, useRef } from "react";
import { monotonicNow } from "../market/monotonicClock";
import { isRegularSession } from "../market/session";
import { invoke, isDesktopShell } from "./bridge";
import { hasStatusItemTitle } from "./platformRoles";

export const TRAY_TITLE_RECHECK_MS = 60000;

export interface TitleRow {
  readonly name: string;
  readonly changePercent: number;
  /** Set once the row has taken a quote; until then its change is a placeholder. */
  readonly quoteCachedAt?: string;
}

/**
 * "示 -1.50%": first code point of the trimmed name, a space, the change with
 * two decimals; "示 --" while the row has no quote (or no usable change).
 */
export function formatTrayTitle(row: TitleRow): string {
  const first = [...row.name.trim()][0] ?? "";
  const quoted = typeof row.quoteCachedAt === "string" && Number.isFinite(row.changePercent);
  return quoted ? `${first} ${row.changePercent.toFixed(2)}%` : `${first} --`;
}

/** Never throws and is not awaited: a refusal is only logged. */
export function setTrayTitle(title: string): void {
  if (!isDesktopShell()) return;
  invoke("set_tray_title", { title }).catch((error: unknown) => {
    console.warn("[tray] set_tray_title failed:", error);
  });
}

function rowsNow(rows: readonly TitleRow[] | (() => readonly TitleRow[])): readonly TitleRow[] {
  return typeof rows === "function" ? rows() : rows;
}

/**
 * `rows` is the list of the latest render, or a function that reads the
 * current rows at each step: a hidden window renders nothing, and the title
 * still shows the latest quotes.
 */
export function useTrayTitleRotation(
  rows: readonly TitleRow[] | (() => readonly TitleRow[]),
  enabled: boolean,
  intervalMs: number,
): void {
  const latestRows = useRef(rows);
  latestRows.current = rows;
  const index = useRef(0);
  const shown = useRef("");

  useEffect(() => {
    if (!enabled || !hasStatusItemTitle()) {
      setTrayTitle("");
      return;
    }
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let lastSentAt = monotonicNow();
    const send = (title: string) => {
      shown.current = title;
      lastSentAt = monotonicNow();
      setTrayTitle(title);
    };
    // While holding, the held row is looked at every step so that its first
    // quote (or a new change) shows within one step; it is still re-sent each minute.
    const hold = () => {
      if (stopped) return;
      const current = rowsNow(latestRows.current);
      if (current.length > 0 && !isRegularSession(Date.now())) {
        const title = formatTrayTitle(current[index.current % current.length]);
        if (title !== shown.current || monotonicNow() - lastSentAt >= TRAY_TITLE_RECHECK_MS) send(title);
        timer = setTimeout(hold, Math.min(intervalMs, TRAY_TITLE_RECHECK_MS));
        return;
      }
      tick();
    };
    const tick = () => {
      if (stopped) return;
      const current = rowsNow(latestRows.current);
      if (current.length === 0) {
        send("");
        timer = setTimeout(tick, intervalMs);
        return;
      }
      index.current %= current.length;
      send(formatTrayTitle(current[index.current]));
      if (!isRegularSession(Date.now())) {
        timer = setTimeout(hold, Math.min(intervalMs, TRAY_TITLE_RECHECK_MS));
        return;
      }
      index.current = (index.current + 1) % current.length;
      timer = setTimeout(tick, intervalMs);
    };
    tick();
    return () => {
      stopped = true;
      clearTimeout(timer);
      shown.current = "";
      setTrayTitle("");
    };
  }, [enabled, intervalMs]);
}
