// Writes the watchlist's stored copy only when what a later start reads from
// it changes, so a poll does not rewrite the whole list each time. A change
// of the list itself (its rows, their order and pins) is written at once;
// quotes alone at most once every WATCHLIST_QUOTE_PERSIST_SPACING_MS, the
// latest of them when that time is up. When a row took its last quote
// (`quoteCachedAt`) is no reason to write by itself: a start only asks
// whether a row has one. A held write is made at once by `flush`.

import { toArchiveEntry, writeWatchlistArchive, type WatchlistStock } from "./watchlist";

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

interface Written {
  key: string;
  list: string;
  data: string;
}

function listText(rows: readonly WatchlistStock[]): string {
  return JSON.stringify(rows.map((row) => [row.assetId, row.pinned, row.order]));
}

function dataText(rows: readonly WatchlistStock[]): string {
  return JSON.stringify(rows.map((row, index) => ({ ...toArchiveEntry(row, index), quoteCachedAt: typeof row.quoteCachedAt === "string" })));
}

export function createWatchlistArchiveWriter(clock: ArchiveWriterClock = PAGE_CLOCK): WatchlistArchiveWriter {
  let written: Written | null = null;
  let writtenAt = Number.NEGATIVE_INFINITY;
  let held: { key: string; rows: readonly WatchlistStock[] } | null = null;
  let timer: unknown = null;

  const cancelHeld = () => {
    held = null;
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };

  const writeNow = (key: string, rows: readonly WatchlistStock[], list: string, data: string) => {
    cancelHeld();
    writeWatchlistArchive(key, rows);
    written = { key, list, data };
    writtenAt = clock.now();
  };

  const flush = () => {
    if (held === null) return;
    const { key, rows } = held;
    writeNow(key, rows, listText(rows), dataText(rows));
  };

  return {
    write(key, rows) {
      const list = listText(rows);
      const data = dataText(rows);
      if (written === null || written.key !== key || written.list !== list) {
        writeNow(key, rows, list, data);
        return;
      }
      if (written.data === data) {
        cancelHeld();
        return;
      }
      const wait = writtenAt + WATCHLIST_QUOTE_PERSIST_SPACING_MS - clock.now();
      if (wait <= 0) {
        writeNow(key, rows, list, data);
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
