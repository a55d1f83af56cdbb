// Spaces repeated work per key: grants of one key come one at a time, in call
// order, each at least its spacing after the key's previous grant. Spacing is
// measured on the monotonic clock, so a step of the wall clock changes no wait.

import { monotonicNow } from "./monotonicClock";

export interface RefetchPacer {
  acquire(key: string, spacingMs: number): Promise<void>;
}

interface Slot {
  lastGrant: number | null;
  tail: Promise<void>;
}

export function createRefetchPacer(now: () => number = monotonicNow): RefetchPacer {
  const slots = new Map<string, Slot>();
  return {
    acquire(key, spacingMs) {
      let slot = slots.get(key);
      if (!slot) {
        slot = { lastGrant: null, tail: Promise.resolve() };
        slots.set(key, slot);
      }
      const current = slot;
      const grant = current.tail.then(async () => {
        const spacing = Number.isFinite(spacingMs) && spacingMs > 0 ? spacingMs : 0;
        const wait = current.lastGrant === null ? 0 : current.lastGrant + spacing - now();
        if (wait > 0) {
          await new Promise<void>((resolve) => setTimeout(resolve, wait));
        }
        current.lastGrant = now();
      });
      // A failed wait must not hold up the key's later requests.
      current.tail = grant.catch(() => undefined);
      return grant;
    },
  };
}
