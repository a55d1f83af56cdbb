// Writes the watchlist's stored copy only when what a later start reads from
// it changes, so a poll does not rewrite the whole list each time. A change
// of the list itself (its rows, their order and pins) is written at once;
// quotes alone at most once every WATCHLIST_QUOTE_PERSIST_SPACING_MS, the
// latest of them when that time is up. When a row took its last quote
// (`quoteCachedAt`) is no reason to write by itself: a start only asks
// whether a row has one. A held write is made at once by `flush`.

import { sameValue } from "./sameValue";
import { sameList, watchlistArchiveMissing, writeWatchlistArchive, type WatchlistStock } from "./watchlist";

export const WATCHLIST_QUOTE_PERSIST_SPACING_MS = 30_000;

export interface WatchlistArchiveWriter {
  /** The rows to be stored under the key: written now, held, or nothing to do. */
  write(key: string, rows: readonly WatchlistStock[]): void;
  /** Makes a held write now. */
  flush(): void;
  /** Makes a held write now and forgets what was written: the next write is made whatever it holds. */
  restart(): void;
}

export interface ArchiveWriterClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const PAGE_CLOCK: ArchiveWriterClock = {
  now: () => performance.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// What a row stores besides its identity; `quoteCachedAt` counts only as
// present or absent.
const STORED_FIELDS = [
  "name", "prevClose", "price", "changeAmount", "changePercent", "open", "high", "low", "volume", "amount", "turnoverRate",
] as const;

/** Whether the stored entries of two rows of one asset would read back alike. */
function sameStoredRow(a: WatchlistStock, b: WatchlistStock): boolean {
  if (a === b) return true;
  for (const key of STORED_FIELDS) {
    if (!Object.is(a[key] ?? null, b[key] ?? null)) return false;
  }
  return (
    typeof a.quoteCachedAt === typeof b.quoteCachedAt &&
    a.market === b.market &&
    a.symbol === b.symbol &&
    a.instrumentType === b.instrumentType &&
    a.venue === b.venue &&
    a.currency === b.currency &&
    sameValue(a.providerIds, b.providerIds)
  );
}

function sameData(a: readonly WatchlistStock[], b: readonly WatchlistStock[]): boolean {
  for (let i = 0; i < a.length; i += 1) if (!sameStoredRow(a[i], b[i])) return false;
  return true;
}

export function createWatchlistArchiveWriter(clock: ArchiveWriterClock = PAGE_CLOCK): WatchlistArchiveWriter {
  // The rows as last written (rows are never changed in place): comparing
  // with them costs no text, so a poll that brings nothing new costs nothing.
  let written: { key: string; rows: readonly WatchlistStock[] } | null = null;
  let writtenAt = Number.NEGATIVE_INFINITY;
  let held: { key: string; rows: readonly WatchlistStock[] } | null = null;
  let timer: unknown = null;

  const cancelHeld = () => {
    held = null;
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };

  const writeNow = (key: string, rows: readonly WatchlistStock[]) => {
    cancelHeld();
    writeWatchlistArchive(key, rows);
    written = { key, rows };
    writtenAt = clock.now();
  };

  const flush = () => {
    if (held === null) return;
    const { key, rows } = held;
    // A held write only brings quotes to a list already stored under its key:
    // a copy removed meanwhile (a session's cloud copy, dropped as the
    // session ends) stays removed.
    if (watchlistArchiveMissing(key)) {
      cancelHeld();
      return;
    }
    writeNow(key, rows);
  };

  return {
    write(key, rows) {
      if (written === null || written.key !== key || !sameList(written.rows, rows)) {
        writeNow(key, rows);
        return;
      }
      if (sameData(written.rows, rows)) {
        cancelHeld();
        return;
      }
      const wait = writtenAt + WATCHLIST_QUOTE_PERSIST_SPACING_MS - clock.now();
      if (wait <= 0) {
        writeNow(key, rows);
        return;
      }
      held = { key, rows };
      if (timer === null) {
        timer = clock.setTimeout(() => {
          timer = null;
          flush();
        }, wait);
      }
    },
    flush,
    restart() {
      flush();
      written = null;
    },
  };
}
