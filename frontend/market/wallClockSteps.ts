// Steps of the wall clock: a laptop waking from sleep, a time sync, a user
// setting the date. Waits run on the monotonic clock and never see them, so a
// view that shows what the wall clock means (today's figures, the session)
// watches for them here. The wall clock's lead over the monotonic one is
// constant while neither is touched; a change of it beyond the tolerance is
// a step. One check a second runs while a view watches, and none otherwise;
// others (the quote polls) only hear of the steps a watching view sees.

import { monotonicNow } from "./monotonicClock";

export const STEP_CHECK_MS = 1000;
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
  /** Calls `listener` after each step and keeps the checks running while subscribed. */
  watch(listener: Listener): () => void;
  /** Calls `listener` after each step that a watcher's checks find; starts no check. */
  listen(listener: Listener): () => void;
}

export function createWallClockStepWatch(clock: WallClock = PAGE_CLOCK): WallClockStepWatch {
  const listeners = new Set<Listener>();
  const watchers = new Set<Listener>();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let lead = 0;

  const readLead = () => clock.wall() - clock.monotonic();
  const check = () => {
    timer = setTimeout(check, STEP_CHECK_MS);
    const now = readLead();
    const by = now - lead;
    if (Math.abs(by) <= STEP_TOLERANCE_MS) return;
    lead = now;
    for (const listener of [...listeners]) {
      try {
        listener({ by });
      } catch (error) {
        console.warn("[market] a wall-clock step listener threw:", error);
      }
    }
  };

  return {
    watch(listener) {
      // One function per subscription, so one listener may watch twice.
      const own: Listener = (step) => listener(step);
      watchers.add(own);
      listeners.add(own);
      if (timer === undefined) {
        lead = readLead();
        timer = setTimeout(check, STEP_CHECK_MS);
      }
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
      listeners.add(own);
      return () => listeners.delete(own);
    },
  };
}

export const wallClockSteps: WallClockStepWatch = createWallClockStepWatch();
