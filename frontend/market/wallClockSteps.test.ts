import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STEP_CHECK_MS, createWallClockStepWatch } from "./wallClockSteps";

describe("wall-clock steps", () => {
  let wall = 0;
  let monotonic = 0;
  const watch = () => createWallClockStepWatch({ wall: () => wall, monotonic: () => monotonic });
  // Time that passes moves both clocks; a step moves the wall clock alone.
  const pass = (ms: number) => {
    wall += ms;
    monotonic += ms;
    vi.advanceTimersByTime(ms);
  };

  beforeEach(() => {
    vi.useFakeTimers();
    wall = Date.parse("2024-07-05T14:59:00+08:00");
    monotonic = 5_000;
  });
  afterEach(() => vi.useRealTimers());

  it("tells watchers and listeners of a step forward or back within a check, and of nothing else", () => {
    const steps = watch();
    const watcher = vi.fn();
    const listener = vi.fn();
    steps.watch(watcher);
    steps.listen(listener);
    pass(60_000);
    expect(watcher).not.toHaveBeenCalled();
    wall += 3 * 86_400_000;
    pass(STEP_CHECK_MS);
    expect(watcher).toHaveBeenCalledWith({ by: 3 * 86_400_000 });
    expect(listener).toHaveBeenCalledTimes(1);
    // A late timer is no step; a day back is.
    vi.advanceTimersByTime(0);
    monotonic += 10_000;
    wall += 10_000;
    pass(STEP_CHECK_MS);
    wall -= 86_400_000;
    pass(STEP_CHECK_MS);
    expect(watcher).toHaveBeenCalledTimes(2);
    expect(watcher).toHaveBeenLastCalledWith({ by: -86_400_000 });
  });

  it("checks only while a watcher is subscribed; a listener alone starts nothing", () => {
    const steps = watch();
    const listener = vi.fn();
    const stopListening = steps.listen(listener);
    expect(vi.getTimerCount()).toBe(0);
    const stop = steps.watch(() => {});
    expect(vi.getTimerCount()).toBe(1);
    stop();
    expect(vi.getTimerCount()).toBe(0);
    wall += 86_400_000;
    pass(5 * STEP_CHECK_MS);
    expect(listener).not.toHaveBeenCalled();
    stopListening();
  });

  it("a poll's check finds a step with no watcher, and a view that starts watching after an unseen step is told at once", () => {
    const steps = watch();
    const listener = vi.fn();
    steps.listen(listener);
    pass(60_000);
    expect(steps.check()).toBe(false);
    wall += 86_400_000;
    expect(steps.check()).toBe(true);
    expect(listener).toHaveBeenCalledWith({ by: 86_400_000 });
    expect(steps.check()).toBe(false);
    wall += 3_600_000;
    const watcher = vi.fn();
    steps.watch(watcher);
    expect(watcher).toHaveBeenCalledWith({ by: 3_600_000 });
    expect(listener).toHaveBeenCalledTimes(2);
  });
});
