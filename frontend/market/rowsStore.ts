// The watchlist's rows as the views are handed them, for the views that show
// quotes. A poll that only moves quotes changes the rows here and renders the
// views that read them, not the app root that holds the watchlist: the root
// and what it passes down then stay as they were. A reader that needs one
// value of the rows (a row, a flag) selects it and renders when it changes.

import { useCallback, useSyncExternalStore } from "react";
import type { WatchlistStock } from "./watchlist";

export interface RowsStore {
  get(): readonly WatchlistStock[];
  subscribe(listener: () => void): () => void;
}

export interface WritableRowsStore extends RowsStore {
  set(rows: readonly WatchlistStock[]): void;
}

export function createRowsStore(initial: readonly WatchlistStock[] = []): WritableRowsStore {
  let rows = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => rows,
    set(next) {
      if (next === rows) return;
      rows = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

const NO_SUBSCRIPTION = () => () => {};

/** The current rows; renders again whenever they change. */
export function useStoreRows(store: RowsStore): readonly WatchlistStock[] {
  return useSyncExternalStore(store.subscribe, store.get);
}

/**
 * The current rows while `live`; otherwise `fallback`, without following the
 * store (a view that is not shown need not render on every poll).
 */
export function useStoreRowsWhile(store: RowsStore, live: boolean, fallback: readonly WatchlistStock[]): readonly WatchlistStock[] {
  const read = useCallback(() => (live ? store.get() : fallback), [store, live, fallback]);
  return useSyncExternalStore(live ? store.subscribe : NO_SUBSCRIPTION, read);
}

/**
 * One value chosen from the rows; renders again only when it changes (by
 * Object.is), so `select` must return a value the rows already hold (a row,
 * null) or a primitive, never a new object.
 */
export function useRowsSelection<T>(store: RowsStore, select: (rows: readonly WatchlistStock[]) => T): T {
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}
