// Spaces repeated work per key: grants of one key come one at a time, in call
// order, each at least its spacing after the key's previous grant. Spacing is
// measured on the monotonic clock, so a step of the wall clock changes no wait;
// a step (or a new trading day) makes what was fetched before wrong, and
// `expedite` lets one grant of the key go at once.

import { monotonicNow } from "./monotonicClock";

export interface RefetchPacer {
  acquire(key: string, spacingMs: number): Promise<void>;
  /** Ends the key's wait under way at once, or, with none, grants its next request at once. */
  expedite(key: string): void;
}

interface Slot {
  lastGrant: number | null;
  tail: Promise<void>;
  wake: (() => void) | null;
  skipNext: boolean;
}

export function createRefetchPacer(now: () => number = monotonicNow): RefetchPacer {
  const slots = new Map<string, Slot>();
  const slotOf = (key: string): Slot => {
    let slot = slots.get(key);
    if (!slot) {
      slot = { lastGrant: null, tail: Promise.resolve(), wake: null, skipNext: false };
      slots.set(key, slot);
    }
    return slot;
  };
  return {
    acquire(key, spacingMs) {
      const current = slotOf(key);
      const grant = current.tail.then(async () => {
        const spacing = Number.isFinite(spacingMs) && spacingMs > 0 ? spacingMs : 0;
        const wait = current.skipNext || current.lastGrant === null ? 0 : current.lastGrant + spacing - now();
        current.skipNext = false;
        if (wait > 0) {
          await new Promise<void>((resolve) => {
            const timer = setTimeout(done, wait);
            function done() {
              clearTimeout(timer);
              current.wake = null;
              resolve();
            }
            current.wake = done;
          });
        }
        current.lastGrant = now();
      });
      // A failed wait must not hold up the key's later requests.
      current.tail = grant.catch(() => undefined);
      return grant;
    },
    expedite(key) {
      const current = slotOf(key);
      if (current.wake) current.wake();
      else current.skipNext = true;
    },
  };
}
