// Start-up measurement: performance marks at the first frame that paints the
// market view's content (rows, the sign-in prompt or the empty watchlist) and
// at the first frame that paints watchlist rows. The start-up benchmark reads
// them; nothing else does.

import { useEffect } from "react";
import type { MarketContentKind } from "./MarketContent";

export const FIRST_ROWS_MARK = "tavelund:first-watchlist-rows";
export const FIRST_CONTENT_MARK_PREFIX = "tavelund:first-market-content:";

function markOnce(name: string, prefix = name): void {
  const seen = performance.getEntriesByType("mark").some((entry) => entry.name.startsWith(prefix));
  if (!seen) performance.mark(name);
}

/** `kind` is null while the market view is not shown. */
export function useFirstPaintMarks(kind: MarketContentKind | null): void {
  useEffect(() => {
    if (kind === null || kind === "loading") return undefined;
    // The frame after the commit is the one that paints it.
    const frame = requestAnimationFrame(() => {
      markOnce(FIRST_CONTENT_MARK_PREFIX + kind, FIRST_CONTENT_MARK_PREFIX);
      if (kind === "rows") markOnce(FIRST_ROWS_MARK);
    });
    return () => cancelAnimationFrame(frame);
  }, [kind]);
}
