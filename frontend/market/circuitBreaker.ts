// One breaker per quote source and market: a source that keeps failing is
// passed over for a while instead of being asked on every poll.

import { monotonicNow } from "./monotonicClock";
import type { MarketBus } from "./shellServices";

export type CircuitState = "CLOSED" | "OPEN" | "HALF_OPEN";

export interface CircuitBreakerConfig {
  readonly minimumCalls: number;
  readonly failureRateThreshold: number;
  readonly windowMs: number;
  readonly openDurationMs: number;
  readonly halfOpenMaxCalls: number;
}

export const DEFAULT_CIRCUIT_BREAKER_CONFIG: CircuitBreakerConfig = Object.freeze({
  minimumCalls: 10,
  failureRateThreshold: 0.5,
  windowMs: 60_000,
  openDurationMs: 30_000,
  halfOpenMaxCalls: 3,
});

export type StateChangeListener = (from: CircuitState, to: CircuitState) => void;

export interface CircuitBreaker {
  canExecute(): boolean;
  recordSuccess(): void;
  recordFailure(): void;
  getState(): CircuitState;
  onStateChange(listener: StateChangeListener): () => void;
  reset(): void;
}

export interface CircuitBreakerOptions {
  source: string;
  bus?: MarketBus;
  config?: Partial<CircuitBreakerConfig>;
  now?: () => number;
}

interface Outcome {
  ok: boolean;
  at: number;
}

export function createCircuitBreaker(options: CircuitBreakerOptions): CircuitBreaker {
  const config: CircuitBreakerConfig = { ...DEFAULT_CIRCUIT_BREAKER_CONFIG, ...(options.config ?? {}) };
  // Windows and open periods are spans of time: the monotonic clock measures them.
  const now = options.now ?? monotonicNow;
  const key = options.source;
  const listeners = new Set<StateChangeListener>();
  let state: CircuitState = "CLOSED";
  let window: Outcome[] = [];
  let openedAt = 0;
  let trialCalls = 0;
  let trialSuccesses = 0;

  function transition(to: CircuitState): void {
    const from = state;
    state = to;
    if (from === to) return;
    for (const listener of [...listeners]) {
      try {
        listener(from, to);
      } catch (error) {
        console.error(`[circuit-breaker] onStateChange listener threw (source=${key}):`, error);
      }
    }
  }

  function publish(topic: string, payload: unknown): void {
    try {
      options.bus?.publish(topic, payload);
    } catch (error) {
      console.error(`[circuit-breaker] publish of ${topic} threw (source=${key}):`, error);
    }
  }

  function record(ok: boolean): void {
    const at = now();
    window.push({ ok, at });
    const horizon = at - config.windowMs;
    while (window.length > 0 && window[0].at < horizon) window.shift();
  }

  function open(): void {
    openedAt = now();
    trialCalls = 0;
    trialSuccesses = 0;
    transition("OPEN");
  }

  return {
    canExecute() {
      if (state === "CLOSED") return true;
      if (state === "OPEN") {
        if (now() - openedAt < config.openDurationMs) return false;
        trialCalls = 1;
        trialSuccesses = 0;
        transition("HALF_OPEN");
        return true;
      }
      if (trialCalls < config.halfOpenMaxCalls) {
        trialCalls += 1;
        return true;
      }
      return false;
    },
    recordSuccess() {
      if (state === "CLOSED") {
        record(true);
      } else if (state === "HALF_OPEN") {
        trialSuccesses += 1;
        if (trialSuccesses >= config.halfOpenMaxCalls) {
          window = [];
          trialCalls = 0;
          trialSuccesses = 0;
          transition("CLOSED");
          publish("circuit-breaker.closed", { source: key });
        }
      }
    },
    recordFailure() {
      if (state === "CLOSED") {
        record(false);
        if (window.length >= config.minimumCalls) {
          const failureRate = window.filter((outcome) => !outcome.ok).length / window.length;
          if (failureRate >= config.failureRateThreshold) {
            open();
            publish("circuit-breaker.opened", { source: key, failureRate });
          }
        }
      } else if (state === "HALF_OPEN") {
        open();
      }
    },
    getState() {
      return state;
    },
    onStateChange(listener) {
      listeners.add(listener);
      let removed = false;
      return () => {
        if (removed) return;
        removed = true;
        listeners.delete(listener);
      };
    },
    reset() {
      window = [];
      openedAt = 0;
      trialCalls = 0;
      trialSuccesses = 0;
      transition("CLOSED");
    },
  };
}
