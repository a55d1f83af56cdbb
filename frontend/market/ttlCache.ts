// A local-storage envelope with an expiry: {v: 1, data, savedAt, ttlMs}.
// Storage trouble of any kind means "no copy", never a failure. The stamp is
// wall-clock time (it outlives the page); one from the future is stale.

import { storedStampAge } from "./monotonicClock";

export interface TtlCacheEntry<T = unknown> {
  data: T;
  savedAt: number;
  ttlMs: number;
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function removeQuietly(store: Storage, key: string): void {
  try {
    store.removeItem(key);
  } catch {
    // Nothing more to do: the entry stays unusable either way.
  }
}

export function readTtlCache<T = unknown>(key: string, now: number = Date.now()): TtlCacheEntry<T> | null {
  const store = storage();
  if (!store) return null;
  let text: string | null;
  try {
    text = store.getItem(key);
  } catch {
    return null;
  }
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    removeQuietly(store, key);
    return null;
  }
  const record = parsed as Record<string, unknown> | null;
  if (
    typeof record !== "object" ||
    record === null ||
    Array.isArray(record) ||
    record.v !== 1 ||
    typeof record.savedAt !== "number" ||
    typeof record.ttlMs !== "number" ||
    !Number.isFinite(record.savedAt) ||
    !Number.isFinite(record.ttlMs) ||
    storedStampAge(record.savedAt, now) > record.ttlMs
  ) {
    removeQuietly(store, key);
    return null;
  }
  return { data: record.data as T, savedAt: record.savedAt, ttlMs: record.ttlMs };
}

export function writeTtlCache(key: string, data: unknown, ttlMs: number, now: number = Date.now()): void {
  if (!Number.isFinite(ttlMs) || ttlMs <= 0) return;
  const store = storage();
  if (!store) return;
  try {
    store.setItem(key, JSON.stringify({ v: 1, data, savedAt: now, ttlMs }));
  } catch {
    // Quota or serialisation trouble: the copy is simply absent.
  }
}
