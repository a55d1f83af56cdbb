// The page's one publish/subscribe bus. Features talk through topics
// ("area.event") rather than calling each other; a bus lives inside one page,
// so each window has its own and nothing published here crosses windows.

import { createContext, useContext, useEffect, useRef, type ReactNode } from "react";
import { attachTelemetryBridge } from "./telemetry";

/**
 * Payloads of the topics the shell knows. Areas that own further topics
 * ("market.quote-updated", "alert.*", "ai.*") add them by augmenting this
 * interface from their own module:
 *
 *   declare module "../shell/eventBus" {
 *     interface BusTopicMap { "market.quote-updated": { codes: string[]; quotes: AssetQuote[] } }
 *   }
 *
 * A topic missing from the map is still accepted, with an unknown payload.
 */
export interface BusTopicMap {
  "circuit-breaker.opened": { source: string; failureRate: number };
  "circuit-breaker.closed": { source: string };
  "feature-flag.changed": { changedKeys: string[] };
  "feature-flag.ready": Record<string, never>;
  "auth.signed-in": { userId: string; email: string };
  "auth.signed-out": { userId: "" };
  "updater.check-requested": Record<string, never>;
  "updater.update-available": { version: string };
}

export type BusPayload<T extends string> = T extends keyof BusTopicMap ? BusTopicMap[T] : unknown;

/** A handler returns nothing or a promise; a rejected promise is reported, never rethrown. */
export type BusHandler<P = unknown> = (payload: P) => unknown;

export type Unsubscribe = () => void;

export interface EventBus {
  publish<T extends string>(topic: T, payload: BusPayload<T>): void;
  subscribe<T extends string>(topic: T, handler: BusHandler<BusPayload<T>>): Unsubscribe;
  once<T extends string>(topic: T, handler: BusHandler<BusPayload<T>>): Unsubscribe;
  clear(): void;
  subscriberCount(topic: string): number;
}

function isThenableWithCatch(value: unknown): value is { catch(onRejected: (reason: unknown) => void): unknown } {
  return (
    (typeof value === "object" || typeof value === "function") &&
    value !== null &&
    typeof (value as { catch?: unknown }).catch === "function"
  );
}

export function createEventBus(): EventBus {
  // A Set keeps subscription order and holds each function once per topic.
  const topics = new Map<string, Set<BusHandler>>();

  function subscribe(topic: string, handler: BusHandler): Unsubscribe {
    let handlers = topics.get(topic);
    if (!handlers) {
      handlers = new Set();
      topics.set(topic, handlers);
    }
    handlers.add(handler);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      const current = topics.get(topic);
      if (!current) return;
      current.delete(handler);
      if (current.size === 0) topics.delete(topic);
    };
  }

  function publish(topic: string, payload: unknown): void {
    const handlers = topics.get(topic);
    if (!handlers || handlers.size === 0) return;
    // Deliver over a copy: handlers added during this delivery wait for the
    // next publish, and handlers removed during it are still called.
    for (const handler of [...handlers]) {
      let result: unknown;
      try {
        result = handler(payload);
      } catch (error) {
        console.warn(`[event-bus] sync handler for "${topic}" threw:`, error);
        continue;
      }
      if (isThenableWithCatch(result)) {
        result.catch((reason: unknown) => {
          console.warn(`[event-bus] async handler for "${topic}" rejected:`, reason);
        });
      }
    }
  }

  function once(topic: string, handler: BusHandler): Unsubscribe {
    let unsubscribe: Unsubscribe = () => {};
    const wrapper: BusHandler = async (payload) => {
      unsubscribe();
      await handler(payload);
    };
    unsubscribe = subscribe(topic, wrapper);
    return unsubscribe;
  }

  return {
    publish: publish as EventBus["publish"],
    subscribe: subscribe as EventBus["subscribe"],
    once: once as EventBus["once"],
    clear() {
      topics.clear();
    },
    subscriberCount(topic: string) {
      return topics.get(topic)?.size ?? 0;
    },
  };
}

/** The application's bus, made when the page's script loads, in every window. */
export const appEventBus: EventBus = createEventBus();
attachTelemetryBridge(appEventBus);

const EventBusContext = createContext<EventBus | null>(null);

export interface EventBusProviderProps {
  bus?: EventBus;
  children?: ReactNode;
}

/**
 * Provides a bus to its subtree. A given bus is never cleared here; without
 * one the provider owns a bus for its whole life and clears it when it
 * unmounts or when a bus is handed to it later.
 */
export function EventBusProvider({ bus, children }: EventBusProviderProps) {
  const ownBus = useRef<EventBus | null>(null);
  if (!bus && !ownBus.current) {
    ownBus.current = createEventBus();
  }
  const value = bus ?? (ownBus.current as EventBus);

  useEffect(() => {
    if (bus && ownBus.current) {
      ownBus.current.clear();
      ownBus.current = null;
    }
  }, [bus]);

  useEffect(() => {
    return () => {
      ownBus.current?.clear();
    };
  }, []);

  return <EventBusContext.Provider value={value}>{children}</EventBusContext.Provider>;
}

export function useEventBus(): EventBus {
  const bus = useContext(EventBusContext);
  if (!bus) {
    throw new Error("[event-bus] useEventBus must be called inside <EventBusProvider>");
  }
  return bus;
}

/** Subscribes `handler` to `topic` while the component is mounted. */
export function useBusEvent<T extends string>(topic: T, handler: BusHandler<BusPayload<T>>): void {
  const bus = useEventBus();
  useEffect(() => bus.subscribe(topic, handler), [bus, topic, handler]);
}
