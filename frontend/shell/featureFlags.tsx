// Remote feature flags and configuration: a flat key/value map fetched from
// the account service, cached in local storage for the next start, refreshed
// every minute, and read with a default that holds until a value of the right
// kind arrives.

import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { shellInfo } from "../desktop/bridge";
import { appEventBus, useEventBus, type EventBus } from "./eventBus";

// A list counts as an object; null and undefined are not flag values.
export type FlagValue = boolean | number | string | object;
export type FlagMap = ReadonlyMap<string, FlagValue>;

export interface FeatureFlagSnapshot {
  readonly version: number;
  readonly flags: FlagMap;
  readonly fetchedAt: number;
  readonly source: "default" | "cache" | "remote";
}

export const DEFAULT_FLAG_SNAPSHOT: FeatureFlagSnapshot = Object.freeze({
  version: 0,
  flags: new Map<string, FlagValue>(),
  fetchedAt: 0,
  source: "default" as const,
});

export const FEATURE_FLAG_CACHE_KEY = "tavelund:feature-flag:cache";
export const FEATURE_FLAG_REFRESH_MS = 60_000;
export const FEATURE_FLAG_FETCH_TIMEOUT_MS = 10_000;

export const REMOTE_CONFIG_KEYS = Object.freeze({
  QUOTE_SOURCE_PRIORITY: "quote.sourcePriority",
  FEATURES_PRICE_ALERT_ENABLED: "features.priceAlert.enabled",
  FEATURES_HK_US_QUOTES_ENABLED: "features.hkUsQuotes.enabled",
} as const);

export type FeatureFlagErrorCode = "DISPOSED" | "REFRESH_FAILED";

export class FeatureFlagError extends Error {
  readonly code: FeatureFlagErrorCode;
  readonly cause?: unknown;

  constructor(code: FeatureFlagErrorCode, message: string, cause?: unknown) {
    super(message);
    this.name = "FeatureFlagError";
    this.code = code;
    if (cause !== undefined) this.cause = cause;
  }
}

export class RemoteConfigParseError extends Error {
  readonly key: string;

  constructor(key: string, detail: string) {
    super(`[remote-config] key "${key}" parse failed: ${detail}`);
    this.name = "RemoteConfigParseError";
    this.key = key;
  }
}

export function isFlagValue(value: unknown): value is FlagValue {
  const kind = typeof value;
  return kind === "boolean" || kind === "number" || kind === "string" || (kind === "object" && value !== null);
}

function kindOf(value: unknown): string {
  return typeof value;
}

export interface FlagFetcher {
  fetch(): Promise<Map<string, FlagValue>>;
}

declare global {
  // eslint-disable-next-line no-var
  var __TAVELUND_E2E_FLAGS__: unknown;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export interface RemoteFlagFetcherOptions {
  /** The account service's base URL; by default what the shell handed the page. */
  baseUrl?: () => string;
  fetchImpl?: typeof fetch;
  timeoutMs?: number;
}

function pairsToMap(list: unknown[]): Map<string, FlagValue> {
  const flags = new Map<string, FlagValue>();
  for (const item of list) {
    if (Array.isArray(item) && item.length === 2 && typeof item[0] === "string" && isFlagValue(item[1])) {
      flags.set(item[0], item[1]);
    }
  }
  return flags;
}

/** Reads the `flags` list of a reply; a reply of another shape is a failure. */
export function parseFlagResponse(body: unknown): Map<string, FlagValue> {
  if (typeof body !== "object" || body === null || Array.isArray(body)) {
    throw new Error("feature flags response is not an object");
  }
  const list = (body as { flags?: unknown }).flags;
  if (list === undefined) return new Map();
  if (!Array.isArray(list)) {
    throw new Error("feature flags response: flags is not a list");
  }
  const flags = new Map<string, FlagValue>();
  for (const item of list) {
    if (typeof item !== "object" || item === null) continue;
    const { key, value } = item as { key?: unknown; value?: unknown };
    if (typeof key === "string" && isFlagValue(value)) flags.set(key, value);
  }
  return flags;
}

export function createRemoteFlagFetcher(options: RemoteFlagFetcherOptions = {}): FlagFetcher {
  const baseUrl = options.baseUrl ?? (() => shellInfo().accountBaseUrl);
  const timeoutMs = options.timeoutMs ?? FEATURE_FLAG_FETCH_TIMEOUT_MS;
  return {
    async fetch() {
      const e2eFlags = globalThis.__TAVELUND_E2E_FLAGS__;
      if (Array.isArray(e2eFlags)) return pairsToMap(e2eFlags);

      const base = baseUrl().replace(/\/+$/, "");
      if (!base) throw new Error("feature flags request failed: account service base URL is not set");
      const fetchImpl = options.fetchImpl ?? globalThis.fetch.bind(globalThis);
      // The request has its own time limit: a stalled service must not hold
      // the single in-flight refresh forever.
      const controller = new AbortController();
      let timedOut = false;
      const timer = setTimeout(() => {
        timedOut = true;
        controller.abort();
      }, timeoutMs);
      try {
        const response = await fetchImpl(`${base}/feature-flags`, {
          method: "GET",
          headers: { Accept: "application/json" },
          signal: controller.signal,
        });
        if (response.status < 200 || response.status > 299) {
          throw new Error(`feature flags request failed: ${response.status}`);
        }
        return parseFlagResponse(await response.json());
      } catch (error) {
        if (timedOut) throw new Error(`feature flags request timed out after ${timeoutMs} ms`);
        throw error;
      } finally {
        clearTimeout(timer);
      }
    },
  };
}

export const remoteFlagFetcher: FlagFetcher = createRemoteFlagFetcher();

/** Keys whose value is new or differs by identity, then keys that disappeared. */
export function flagChangeList(previous: FlagMap, next: FlagMap): string[] {
  const changed: string[] = [];
  for (const [key, value] of next) {
    if (!previous.has(key) || previous.get(key) !== value) changed.push(key);
  }
  for (const key of previous.keys()) {
    if (!next.has(key)) changed.push(key);
  }
  return changed;
}

export type SnapshotListener = (snapshot: FeatureFlagSnapshot) => void;

export interface FeatureFlagRegistryOptions {
  now?: () => number;
  storage?: () => Storage | undefined;
}

function defaultStorage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function makeSnapshot(
  version: number,
  flags: FlagMap,
  fetchedAt: number,
  source: FeatureFlagSnapshot["source"],
): FeatureFlagSnapshot {
  return Object.freeze({ version, flags, fetchedAt, source });
}

export class FeatureFlagRegistry {
  private snapshot: FeatureFlagSnapshot = DEFAULT_FLAG_SNAPSHOT;
  private readonly listeners = new Set<SnapshotListener>();
  private inFlight: Promise<FeatureFlagSnapshot> | null = null;
  private initializeCalled = false;
  private disposed = false;
  private readonly now: () => number;
  private readonly storage: () => Storage | undefined;

  constructor(
    private readonly fetcher: FlagFetcher,
    private readonly bus: EventBus,
    options: FeatureFlagRegistryOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.storage = options.storage ?? defaultStorage;
  }

  isEnabled(key: string, defaultValue = false): boolean {
    const value = this.snapshot.flags.get(key);
    return typeof value === "boolean" ? value : defaultValue;
  }

  getValue<T extends FlagValue>(key: string, defaultValue: T): T {
    const value = this.snapshot.flags.get(key);
    return value !== undefined && kindOf(value) === kindOf(defaultValue) ? (value as T) : defaultValue;
  }

  getSnapshot(): FeatureFlagSnapshot {
    return this.snapshot;
  }

  subscribe = (listener: SnapshotListener): (() => void) => {
    if (this.disposed) {
      throw new FeatureFlagError("DISPOSED", "subscribe(): FeatureFlagRegistry has been disposed");
    }
    this.listeners.add(listener);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      this.listeners.delete(listener);
    };
  };

  refresh(): Promise<FeatureFlagSnapshot> {
    if (this.disposed) {
      return Promise.reject(new FeatureFlagError("DISPOSED", "refresh(): FeatureFlagRegistry has been disposed"));
    }
    if (this.inFlight) return this.inFlight;
    const run = this.fetchAndAdopt().finally(() => {
      this.inFlight = null;
    });
    this.inFlight = run;
    return run;
  }

  async initialize(): Promise<void> {
    if (this.disposed) {
      throw new FeatureFlagError("DISPOSED", "initialize(): FeatureFlagRegistry has been disposed");
    }
    if (this.initializeCalled) return;
    this.initializeCalled = true;

    const cached = this.readCache();
    if (cached && this.snapshot.source === "default") {
      const previous = this.snapshot;
      this.snapshot = cached;
      this.announceLater(cached, flagChangeList(previous.flags, cached.flags));
    }
    try {
      await this.refresh();
    } catch (error) {
      console.warn(`[feature-flag] initial refresh failed; keeping ${this.snapshot.source} snapshot:`, error);
    }
    queueMicrotask(() => {
      if (!this.disposed) this.bus.publish("feature-flag.ready", {});
    });
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.listeners.clear();
  }

  private async fetchAndAdopt(): Promise<FeatureFlagSnapshot> {
    let flags: Map<string, FlagValue>;
    try {
      flags = await this.fetcher.fetch();
    } catch (error) {
      if (error instanceof FeatureFlagError) throw error;
      throw new FeatureFlagError("REFRESH_FAILED", errorText(error), error);
    }
    const previous = this.snapshot;
    const next = makeSnapshot(previous.version + 1, flags, this.now(), "remote");
    this.snapshot = next;
    this.writeCache(next);
    this.announceLater(next, flagChangeList(previous.flags, flags));
    return next;
  }

  // Listeners and the bus hear of a snapshot only after it is current.
  private announceLater(snapshot: FeatureFlagSnapshot, changedKeys: string[]): void {
    queueMicrotask(() => {
      if (this.disposed) return;
      for (const listener of [...this.listeners]) {
        try {
          listener(snapshot);
        } catch (error) {
          console.warn("[feature-flag] listener threw:", error);
        }
      }
      if (changedKeys.length > 0) this.bus.publish("feature-flag.changed", { changedKeys });
    });
  }

  private readCache(): FeatureFlagSnapshot | null {
    const storage = this.storage();
    if (!storage) return null;
    let text: string | null;
    try {
      text = storage.getItem(FEATURE_FLAG_CACHE_KEY);
    } catch (error) {
      console.warn("[feature-flag/storage] localStorage.getItem failed:", error);
      return null;
    }
    if (!text) return null;
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch (error) {
      console.warn("[feature-flag/storage] cache JSON parse failed; discarding:", error);
      return null;
    }
    if (typeof parsed !== "object" || parsed === null) return null;
    const { version, fetchedAt, entries } = parsed as { version?: unknown; fetchedAt?: unknown; entries?: unknown };
    if (typeof version !== "number" || !Number.isInteger(version) || version < 0) return null;
    if (typeof fetchedAt !== "number" || !Number.isFinite(fetchedAt)) return null;
    if (!Array.isArray(entries)) return null;
    const flags = new Map<string, FlagValue>();
    for (const entry of entries) {
      if (!Array.isArray(entry) || entry.length !== 2 || typeof entry[0] !== "string" || !isFlagValue(entry[1])) {
        return null;
      }
      flags.set(entry[0], entry[1]);
    }
    return makeSnapshot(version, flags, fetchedAt, "cache");
  }

  private writeCache(snapshot: FeatureFlagSnapshot): void {
    const storage = this.storage();
    if (!storage) return;
    const record = { version: snapshot.version, fetchedAt: snapshot.fetchedAt, entries: [...snapshot.flags] };
    try {
      storage.setItem(FEATURE_FLAG_CACHE_KEY, JSON.stringify(record));
    } catch (error) {
      console.warn("[feature-flag/storage] localStorage.setItem failed:", error);
    }
  }
}

export function createFeatureFlagRegistry(
  fetcher: FlagFetcher,
  bus: EventBus,
  options?: FeatureFlagRegistryOptions,
): FeatureFlagRegistry {
  return new FeatureFlagRegistry(fetcher, bus, options);
}

/** The application's one registry; only FeatureFlagProvider initialises it. */
export const featureFlagRegistry: FeatureFlagRegistry = createFeatureFlagRegistry(remoteFlagFetcher, appEventBus);

export const FeatureFlagRegistryContext = createContext<FeatureFlagRegistry | null>(null);

export interface FeatureFlagProviderProps {
  registry?: FeatureFlagRegistry;
  children?: ReactNode;
}

export function FeatureFlagProvider({ registry, children }: FeatureFlagProviderProps) {
  const bus = useEventBus();
  const value = useMemo(() => registry ?? createFeatureFlagRegistry(remoteFlagFetcher, bus), [registry, bus]);

  useEffect(() => {
    value.initialize().catch((error: unknown) => {
      console.warn("[feature-flag] initialize failed:", error);
    });
    const timer = setInterval(() => {
      value.refresh().catch((error: unknown) => {
        console.warn("[feature-flag] periodic refresh failed; keeping current snapshot:", error);
      });
    }, FEATURE_FLAG_REFRESH_MS);
    return () => clearInterval(timer);
  }, [value]);

  return <FeatureFlagRegistryContext.Provider value={value}>{children}</FeatureFlagRegistryContext.Provider>;
}

/** The registry's value for `key`, re-rendering when a notification changes it. */
export function useFeatureFlag<T extends FlagValue>(key: string, defaultValue: T): T {
  const registry = useContext(FeatureFlagRegistryContext);
  if (!registry) {
    throw new Error(
      "[feature-flag] useFeatureFlag() must be called inside a <FeatureFlagRegistryContext.Provider> (FeatureFlagProvider)",
    );
  }
  const value = registry.getValue(key, defaultValue);
  const rendered = useRef({ value, defaultValue });
  rendered.current = { value, defaultValue };
  const [, rerender] = useState(0);

  useEffect(() => {
    const check = () => {
      const { value: shown, defaultValue: fallback } = rendered.current;
      if (!Object.is(registry.getValue(key, fallback), shown)) rerender((n) => n + 1);
    };
    let unsubscribe: () => void = () => {};
    try {
      unsubscribe = registry.subscribe(check);
    } catch {
      // A disposed registry keeps answering from its last snapshot.
    }
    check();
    return unsubscribe;
  }, [registry, key]);

  return value;
}

/** The ordered list of quote sources of "quote.sourcePriority". */
export function parseQuoteSourcePriority(value: unknown): readonly string[] {
  const key = REMOTE_CONFIG_KEYS.QUOTE_SOURCE_PRIORITY;
  if (!Array.isArray(value)) {
    throw new RemoteConfigParseError(key, `expected array, got ${typeof value}`);
  }
  value.forEach((item, index) => {
    if (typeof item !== "string" || item.length === 0) {
      throw new RemoteConfigParseError(key, `element at index ${index} must be a non-empty string`);
    }
  });
  return Object.freeze([...(value as string[])]);
}
