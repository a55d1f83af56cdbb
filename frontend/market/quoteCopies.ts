// The stored copies of fresh quotes ("cache:quote:{asset id}"). A poll brings
// a fresh quote of every row every few seconds; writing each at once keeps
// the storage busy for copies that are read only when every source fails. So
// fresh quotes wait, the latest per key, and are written together at most
// once every QUOTE_COPY_WRITE_SPACING_MS (the first ones right after the turn
// that brought them). Whatever waits is written before copies are read
// (`flush`) and when the page goes, so a fallback finds the latest fresh
// quote; each copy keeps the time its quote arrived. Only a page that ends
// without going (a crash, a power cut) leaves copies up to that spacing
// older, and a copy stands in marked stale in any case: each write of a copy
// is a message to the storage process and a row of its database, for every
// row of the watchlist, so the spacing is minutes, not seconds. A waiting
// quote equal to the copy its writer last stored is not stored again until
// that copy is QUOTE_COPY_REFRESH_MS old, so quotes that do not move cost no
// writes, and a copy still never runs out while its quote keeps arriving.
// That comparison is made when the copies are written, not for every poll.

import { sameValue } from "./sameValue";
import { writeTtlCache } from "./ttlCache";

export const QUOTE_COPY_WRITE_SPACING_MS = 300_000;
export const QUOTE_COPY_REFRESH_MS = 3_600_000;

interface Written {
  data: unknown;
  savedAt: number;
}

interface Held extends Written {
  ttlMs: number;
  /** Order of arrival across every writer: the latest copy of a key wins. */
  sequence: number;
  /** What its writer last wrote, by key. */
  written: Map<string, Written>;
}

export interface QuoteCopyClock {
  /** Monotonic time, for the spacing. */
  now(): number;
  /** Wall-clock time, stored with the copy. */
  wallNow(): number;
  setTimeout(run: () => void, ms: number): unknown;
}

const PAGE_CLOCK: QuoteCopyClock = {
  now: () => performance.now(),
  wallNow: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
};

export interface QuoteCopyWriter {
  /** Stores a fresh quote under its key, now or when the spacing is up. */
  write(key: string, data: unknown, ttlMs: number): void;
  /** Writes every waiting copy now. */
  flush(): void;
}

// Every writer's waiting copies: a read of the copies from anywhere on the
// page (the gateway's fallback, the detail, the search panel) first writes
// what waits, the latest copy of each key whichever writer holds it.
const heldByWriter = new Set<Map<string, Held>>();
let arrivals = 0;

// Whether a waiting copy would only store again what its writer last wrote
// under the key: the same data, in a copy not yet due for its refresh.
function holdsAlready(key: string, copy: Held): boolean {
  const written = copy.written.get(key);
  if (!written) return false;
  const age = copy.savedAt - written.savedAt;
  return age >= 0 && age < QUOTE_COPY_REFRESH_MS && sameValue(written.data, copy.data);
}

/** The newest copy of a key still waiting to be written, from any writer; undefined when none waits. */
export function waitingQuoteCopy(key: string): unknown {
  let newest: Held | undefined;
  for (const held of heldByWriter) {
    const copy = held.get(key);
    if (copy && (!newest || newest.sequence < copy.sequence)) newest = copy;
  }
  return newest?.data;
}

/** Writes the waiting copies of every writer now. */
export function flushQuoteCopies(): void {
  const latest = new Map<string, Held>();
  for (const held of heldByWriter) {
    for (const [key, copy] of held) {
      const known = latest.get(key);
      if (!known || known.sequence < copy.sequence) latest.set(key, copy);
    }
    held.clear();
  }
  for (const [key, copy] of latest) {
    if (holdsAlready(key, copy)) continue;
    writeTtlCache(key, copy.data, copy.ttlMs, copy.savedAt);
    copy.written.set(key, { data: copy.data, savedAt: copy.savedAt });
  }
}

export function createQuoteCopyWriter(clock: QuoteCopyClock = PAGE_CLOCK): QuoteCopyWriter {
  const held = new Map<string, Held>();
  // The data and stamp of the copy this writer last wrote under each key.
  const written = new Map<string, Written>();
  let writtenAt = Number.NEGATIVE_INFINITY;
  let timer: unknown = null;
  heldByWriter.add(held);

  const flush = () => {
    if (held.size === 0) return;
    flushQuoteCopies();
    writtenAt = clock.now();
  };

  if (typeof window !== "undefined") window.addEventListener("pagehide", flush);

  return {
    // Only the latest quote of each key is kept until the write: it is
    // compared with the stored copy then, once, not on every poll.
    write(key, data, ttlMs) {
      held.set(key, { data, ttlMs, savedAt: clock.wallNow(), sequence: (arrivals += 1), written });
      if (timer !== null) return;
      timer = clock.setTimeout(
        () => {
          timer = null;
          flush();
        },
        Math.max(0, writtenAt + QUOTE_COPY_WRITE_SPACING_MS - clock.now()),
      );
    },
    flush,
  };
}
