// Steps of the wall clock: a laptop waking from sleep, a time sync, a user
// setting the date. Waits run on the monotonic clock and never see them, so a
// view that shows what the wall clock means (today's figures, the session)
// watches for them here. The wall clock's lead over the monotonic one is
// constant while neither is touched; a change of it beyond the tolerance is
// a step. The lead is kept while anyone listens, so a step is told at the
// first check after it, whoever checks: a view that shows the day's
// figures checks every STEP_CHECK_MS while it watches, and the polls that run
// anyway (the watchlist's, the index strip's) check at each of their rounds,
// which costs an idle page no timer of its own.

import { monotonicNow } from "./monotonicClock";

/** Short enough that a watched view turns within a fraction of a second; a check is two clock reads. */
export const STEP_CHECK_MS = 250;
/** Timer lateness never changes the lead; slewing by a time daemon moves it by far less than this. */
export const STEP_TOLERANCE_MS = 1500;
export interface WallClockStep {
  /** How far the wall clock moved beyond the time that passed, in milliseconds (negative: set back). */
  by: number;
}

type Listener = (step: WallClockStep) => void;

export interface WallClock {
  wall: () => number;
  monotonic: () => number;
}

const PAGE_CLOCK: WallClock = { wall: () => Date.now(), monotonic: monotonicNow };

export interface WallClockStepWatch {
  /** Calls `listener` after each step, keeps the checks running while subscribed, and checks at once. */
  watch(listener: Listener): () => void;
  /** Calls `listener` after each step that a check finds; starts no check. */
  listen(listener: Listener): () => void;
  /** Compares the clocks now and tells the listeners of a step; true when there was one. */
  check(): boolean;
}

export function createWallClockStepWatch(clock: WallClock = PAGE_CLOCK): WallClockStepWatch {
  const listeners = new Set<Listener>();
  const watchers = new Set<Listener>();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const readLead = () => clock.wall() - clock.monotonic();
  let lead = readLead();
  // With nobody to tell, there is nothing to compare with: the first subscriber reads the lead anew.
  const subscribe = (own: Listener) => {
    if (listeners.size === 0) lead = readLead();
    listeners.add(own);
  };

  const check = (): boolean => {
    const now = readLead();
    const by = now - lead;
    if (Math.abs(by) <= STEP_TOLERANCE_MS) return false;
    lead = now;
    for (const listener of [...listeners]) {
      try {
        listener({ by });
      } catch (error) {
        console.warn("[market] a wall-clock step listener threw:", error);
      }
    }
    return true;
  };
  const tick = () => {
    timer = setTimeout(tick, STEP_CHECK_MS);
    check();
  };

  return {
    watch(listener) {
      // One function per subscription, so one listener may watch twice.
      const own: Listener = (step) => listener(step);
      watchers.add(own);
      subscribe(own);
      if (timer === undefined) timer = setTimeout(tick, STEP_CHECK_MS);
      // A step no poll has seen yet (the watchlist alone, then a detail opened) is met as the view opens.
      check();
      return () => {
        watchers.delete(own);
        listeners.delete(own);
        if (watchers.size === 0 && timer !== undefined) {
          clearTimeout(timer);
          timer = undefined;
        }
      };
    },
    listen(listener) {
      const own: Listener = (step) => listener(step);
      subscribe(own);
      return () => listeners.delete(own);
    },
    check,
  };
}

export const wallClockSteps: WallClockStepWatch = createWallClockStepWatch();
