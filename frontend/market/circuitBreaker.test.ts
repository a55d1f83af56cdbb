import { describe, expect, it, vi } from "vitest";
import { createCircuitBreaker } from "./circuitBreaker";
import { createRefetchPacer } from "./refetchPacer";
import { readTtlCache, writeTtlCache } from "./ttlCache";
import { installStorage } from "./testSupport";

function breakerWithClock() {
  let now = 1_000_000;
  const publish = vi.fn();
  const breaker = createCircuitBreaker({ source: "native-eastmoney:sh:quote", bus: { publish }, now: () => now });
  return { breaker, publish, advance: (ms: number) => (now += ms) };
}

describe("circuit breaker", () => {
  it("opens on the tenth failure, trials after 30 s, closes after three successes and refuses a fourth trial", () => {
    const { breaker, publish, advance } = breakerWithClock();
    for (let i = 0; i < 9; i += 1) breaker.recordFailure();
    expect(breaker.getState()).toBe("CLOSED");
    breaker.recordFailure();
    expect(breaker.getState()).toBe("OPEN");
    expect(publish).toHaveBeenCalledTimes(1);
    expect(publish).toHaveBeenCalledWith("circuit-breaker.opened", { source: "native-eastmoney:sh:quote", failureRate: 1 });

    advance(29_999);
    expect(breaker.canExecute()).toBe(false);
    advance(1);
    expect(breaker.canExecute()).toBe(true);
    expect(breaker.getState()).toBe("HALF_OPEN");
    expect(breaker.canExecute()).toBe(true);
    expect(breaker.canExecute()).toBe(true);
    expect(breaker.canExecute()).toBe(false);

    breaker.recordSuccess();
    breaker.recordSuccess();
    expect(breaker.getState()).toBe("HALF_OPEN");
    breaker.recordSuccess();
    expect(breaker.getState()).toBe("CLOSED");
    expect(publish).toHaveBeenLastCalledWith("circuit-breaker.closed", { source: "native-eastmoney:sh:quote" });
    // The window was emptied: nine new failures do not reopen it.
    for (let i = 0; i < 9; i += 1) breaker.recordFailure();
    expect(breaker.getState()).toBe("CLOSED");
  });

  it("reopens on a failed trial without publishing, and judges the share within one minute", () => {
    const { breaker, publish, advance } = breakerWithClock();
    for (let i = 0; i < 5; i += 1) breaker.recordSuccess();
    for (let i = 0; i < 4; i += 1) breaker.recordFailure();
    expect(breaker.getState()).toBe("CLOSED");
    breaker.recordFailure();
    expect(publish).toHaveBeenCalledWith("circuit-breaker.opened", { source: "native-eastmoney:sh:quote", failureRate: 0.5 });
    advance(30_000);
    expect(breaker.canExecute()).toBe(true);
    breaker.recordFailure();
    expect(breaker.getState()).toBe("OPEN");
    expect(publish).toHaveBeenCalledTimes(1);
    advance(29_000);
    expect(breaker.canExecute()).toBe(false);

    const other = breakerWithClock();
    for (let i = 0; i < 9; i += 1) other.breaker.recordFailure();
    other.advance(60_001);
    other.breaker.recordFailure();
    expect(other.breaker.getState()).toBe("CLOSED");
  });

  it("keeps calling listeners when one throws, and reset closes", () => {
    const { breaker } = breakerWithClock();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: string[] = [];
    breaker.onStateChange(() => {
      throw new Error("listener");
    });
    const remove = breaker.onStateChange((from, to) => seen.push(`${from}>${to}`));
    for (let i = 0; i < 10; i += 1) breaker.recordFailure();
    breaker.reset();
    remove();
    remove();
    for (let i = 0; i < 10; i += 1) breaker.recordFailure();
    expect(seen).toEqual(["CLOSED>OPEN", "OPEN>CLOSED"]);
    expect(error.mock.calls[0][0]).toBe("[circuit-breaker] onStateChange listener threw (source=native-eastmoney:sh:quote):");
  });
});

describe("refetch pacer", () => {
  it("grants the first at once, spaces later grants of one key and lets other keys run", async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    try {
      const pacer = createRefetchPacer();
      const granted: string[] = [];
      const track = (label: string, promise: Promise<void>) => promise.then(() => granted.push(`${label}@${Date.now()}`));
      track("a1", pacer.acquire("a", 5000));
      track("a2", pacer.acquire("a", 5000));
      track("b1", pacer.acquire("b", 5000));
      await vi.advanceTimersByTimeAsync(0);
      expect(granted).toEqual(["a1@1000000", "b1@1000000"]);
      await vi.advanceTimersByTimeAsync(4999);
      expect(granted).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(1);
      expect(granted).toContain("a2@1005000");
      // Time already passed: no wait.
      await vi.advanceTimersByTimeAsync(10_000);
      track("a3", pacer.acquire("a", 5000));
      await vi.advanceTimersByTimeAsync(0);
      expect(granted).toContain("a3@1015000");
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["back", -2 * 3_600_000],
    ["forward", 2 * 3_600_000],
  ])("spaces grants by one spacing when the wall clock steps %s by hours between them", async (_, step) => {
    vi.useFakeTimers({ now: 1_000_000 });
    try {
      const pacer = createRefetchPacer();
      await pacer.acquire("a", 5000);
      vi.setSystemTime(Date.now() + step);
      let second = false;
      void pacer.acquire("a", 5000).then(() => (second = true));
      await vi.advanceTimersByTimeAsync(4999);
      expect(second).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(second).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("circuit breaker and wall-clock steps", () => {
  it("keeps its 30 s open period when the wall clock steps back or forward", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    try {
      const breaker = createCircuitBreaker({ source: "native-eastmoney:sh:quote" });
      for (let i = 0; i < 10; i += 1) breaker.recordFailure();
      expect(breaker.getState()).toBe("OPEN");
      vi.setSystemTime(Date.now() + 3_600_000);
      expect(breaker.canExecute()).toBe(false);
      vi.setSystemTime(Date.now() - 7_200_000);
      vi.advanceTimersByTime(30_000);
      expect(breaker.canExecute()).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("expiring storage envelope", () => {
  it("keeps an entry exactly ttl old and removes one a millisecond older", () => {
    const storage = installStorage();
    writeTtlCache("k", { a: 1 }, 1000, 5000);
    expect(readTtlCache("k", 6000)).toEqual({ data: { a: 1 }, savedAt: 5000, ttlMs: 1000 });
    expect(readTtlCache("k", 6001)).toBeNull();
    expect(storage.map.has("k")).toBe(false);
  });

  it("counts an entry stamped in the future (the clock was set back) as stale", () => {
    const storage = installStorage();
    writeTtlCache("k", { a: 1 }, 86_400_000, 10_000_000);
    expect(readTtlCache("k", 10_000_000 - 1)).toBeNull();
    expect(storage.map.has("k")).toBe(false);
  });

  it("removes malformed entries and survives throwing storage", () => {
    const storage = installStorage();
    storage.map.set("bad", "{not json");
    storage.map.set("old", JSON.stringify({ v: 2, data: 1, savedAt: 0, ttlMs: 10 }));
    expect(readTtlCache("bad")).toBeNull();
    expect(readTtlCache("old")).toBeNull();
    expect(storage.map.size).toBe(0);
    writeTtlCache("zero", 1, 0);
    expect(storage.map.has("zero")).toBe(false);
    storage.failWrites = true;
    expect(() => writeTtlCache("k", 1, 1000)).not.toThrow();
    storage.failReads = true;
    expect(readTtlCache("k")).toBeNull();
  });
});
