// Start-up measurement: performance marks at the first frame that paints the
// market view's content (rows, the sign-in prompt or the empty watchlist), at
// the first frame that paints watchlist rows, and two frames after the page's
// load event (styles, fonts and the first render in place). The start-up
// benchmarks read them; nothing else does. The rows' frame and the loaded
// page's frame are also written to the console, so a plain launch (no driver
// to read the marks) can be timed from outside.

import { useEffect } from "react";
import type { MarketContentKind } from "./MarketContent";

export const FIRST_ROWS_MARK = "tavelund:first-watchlist-rows";
export const FIRST_CONTENT_MARK_PREFIX = "tavelund:first-market-content:";

export const FIRST_ROWS_CONSOLE_LINE = "[app] first watchlist rows painted";

export const LOADED_FRAMES_MARK = "tavelund:two-frames-after-load";
export const LOADED_FRAMES_CONSOLE_LINE = "[app] two frames after the load event";

/** True when the mark was set now, false when an earlier one had it. */
function markOnce(name: string, prefix = name): boolean {
  const seen = performance.getEntriesByType("mark").some((entry) => entry.name.startsWith(prefix));
  if (!seen) performance.mark(name);
  return !seen;
}

/** The second frame after the load event has painted the first. */
function afterLoadFrames(done: () => void): () => void {
  let frame = 0;
  const frames = () => {
    frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(done);
    });
  };
  if (document.readyState === "complete") frames();
  else window.addEventListener("load", frames, { once: true });
  return () => {
    window.removeEventListener("load", frames);
    cancelAnimationFrame(frame);
  };
}

/** `kind` is null while the market view is not shown. */
export function useFirstPaintMarks(kind: MarketContentKind | null): void {
  useEffect(
    () =>
      afterLoadFrames(() => {
        if (markOnce(LOADED_FRAMES_MARK)) console.info(LOADED_FRAMES_CONSOLE_LINE);
      }),
    [],
  );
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
