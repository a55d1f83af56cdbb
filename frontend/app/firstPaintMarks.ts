// Start-up measurement: performance marks at the first frame that paints the
// market view's content (rows, the sign-in prompt or the empty watchlist) and
// at the first frame that paints watchlist rows. The start-up benchmarks read
// them; nothing else does. The rows' frame is also written to the console, so
// a plain launch (no driver to read the marks) can be timed from outside.

import { useEffect } from "react";
import type { MarketContentKind } from "./MarketContent";

export const FIRST_ROWS_MARK = "tavelund:first-watchlist-rows";
export const FIRST_CONTENT_MARK_PREFIX = "tavelund:first-market-content:";

export const FIRST_ROWS_CONSOLE_LINE = "[app] first watchlist rows painted";

/** True when the mark was set now, false when an earlier one had it. */
function markOnce(name: string, prefix = name): boolean {
  const seen = performance.getEntriesByType("mark").some((entry) => entry.name.startsWith(prefix));
  if (!seen) performance.mark(name);
  return !seen;
}

/** `kind` is null while the market view is not shown. */
export function useFirstPaintMarks(kind: MarketContentKind | null): void {
  useEffect(() => {
    if (kind === null || kind === "loading") return undefined;
    // The frame after the commit is the one that paints it.
    const frame = requestAnimationFrame(() => {
      markOnce(FIRST_CONTENT_MARK_PREFIX + kind, FIRST_CONTENT_MARK_PREFIX);
      if (kind === "rows" && markOnce(FIRST_ROWS_MARK)) console.info(FIRST_ROWS_CONSOLE_LINE);
    });
    return () => cancelAnimationFrame(frame);
  }, [kind]);
}
