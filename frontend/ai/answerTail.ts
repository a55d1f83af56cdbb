// An answer still arriving, or stopped before its completion, may end inside
// something that means nothing until it is whole: the first characters of the
// source marker or heading, a bold run not yet closed, a list or heading mark
// with nothing after it, a link whose brackets are still open. Shown, such an
// end flashes as raw marks ("<SOU", "**要", a lone "-"); copied, it is text the
// answer never had. It is held back until the rest arrives. A finished answer
// never goes through here: what its completion carries is shown as it is.

import { BOLD_RUN } from "../app/MiniMarkdown";

const SOURCES_MARKER = "<sources>";

// A last line that may still become the heading of the source block
// ("## 来源（公开信息）："), or that is only heading marks so far.
const HEADING_MARKS_ONLY = /^#{1,6} ?$/;
const SOURCES_HEADING_START =
  /^(?:#{1,6} )?(?:信|信息|信息来|来|(?:信息来源|来源)(?:[（(][^）)]*[）)]?)?[:：]?)$/;
const LIST_MARK_ONLY = /^\s*[-*]\s*$/;

/**
 * Where a link not yet closed starts: the first "[" of a run whose "]" has
 * not arrived, is the line's last character, or opens an address whose ")"
 * has not arrived. One pass, whatever the line holds.
 */
function openLinkStart(line: string): number | null {
  const lastParen = line.lastIndexOf(")");
  let open = -1;
  for (let i = 0; i < line.length; i++) {
    if (line[i] === "[" && open < 0) open = i;
    else if (line[i] === "]" && open >= 0) {
      const addressOpen = line[i + 1] === "(" && lastParen < i + 2;
      if (i === line.length - 1 || addressOpen) return open;
      open = -1;
    }
  }
  return open >= 0 ? open : null;
}

function opensSourceMarker(line: string): boolean {
  const lower = line.toLowerCase();
  if (lower.startsWith(SOURCES_MARKER)) return lower.slice(SOURCES_MARKER.length).trim() === "";
  return SOURCES_MARKER.startsWith(lower);
}

/** Where the last line's unfinished end starts, or null when the line is whole so far. */
function unfinishedStart(line: string): number | null {
  if (line === "") return null;
  if (opensSourceMarker(line) || LIST_MARK_ONLY.test(line)) return 0;
  if (HEADING_MARKS_ONLY.test(line.trim()) || SOURCES_HEADING_START.test(line.trimEnd())) return 0;

  // Bold runs pair up as MiniMarkdown pairs them; a "**" left after the last
  // pair opens one still arriving, and a last lone "*" may be its first half.
  let afterBold = 0;
  for (const run of line.matchAll(BOLD_RUN)) afterBold = (run.index ?? 0) + run[0].length;
  const openBold = line.indexOf("**", afterBold);
  if (openBold >= 0) return openBold;
  if (line.endsWith("*") && line.length - 1 >= afterBold) return line.length - 1;

  return openLinkStart(line);
}

/**
 * The part of an answer still arriving that is whole: without an unfinished
 * end of its last line. What is held back may leave an unfinished end again
 * ("- **要" leaves "- "), so it is cut until nothing is left to hold back.
 */
export function wholeSoFar(text: string): string {
  let whole = text;
  for (;;) {
    const lineStart = whole.lastIndexOf("\n") + 1;
    const cut = unfinishedStart(whole.slice(lineStart));
    if (cut === null) return whole;
    whole = whole.slice(0, lineStart + cut);
  }
}
