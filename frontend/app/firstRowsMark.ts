// Start-up measurement: a performance mark at the first frame that paints
// watchlist rows. The start-up benchmark reads it; nothing else does.

import { useEffect } from "react";

export const FIRST_ROWS_MARK = "tavelund:first-watchlist-rows";

export function useFirstRowsMark(rowsShown: boolean): void {
  useEffect(() => {
    if (!rowsShown || performance.getEntriesByName(FIRST_ROWS_MARK).length > 0) return undefined;
    // The frame after the commit is the one that paints the rows.
    const frame = requestAnimationFrame(() => {
      if (performance.getEntriesByName(FIRST_ROWS_MARK).length === 0) performance.mark(FIRST_ROWS_MARK);
    });
    return () => cancelAnimationFrame(frame);
  }, [rowsShown]);
}
