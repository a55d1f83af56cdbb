// The status bar's strip of five mainland indices: refreshed through the
// gateway on the A-share clock and remembered in local storage, so a signed-out
// window still shows the last values.

import { useEffect, useState, useSyncExternalStore } from "react";
import { isPageHidden, onPageVisibilityChange } from "../shell/pageVisibility";
import { marketGateway, type MarketGateway } from "./gateway";
import { isRegularSession } from "./session";
import { wallClockSteps } from "./wallClockSteps";

export interface MarketIndex {
  readonly id: string;
  readonly code: string;
  readonly label: string;
  readonly name: string;
  readonly priority: number;
}

export const MARKET_INDICES: readonly MarketIndex[] = Object.freeze([
  { id: "sh.000001", code: "000001", label: "上", name: "上证指数", priority: 1 },
  { id: "sz.399001", code: "399001", label: "深", name: "深证成指", priority: 2 },
  { id: "sz.399006", code: "399006", label: "创", name: "创业板指", priority: 3 },
  { id: "sh.000688", code: "000688", label: "科", name: "科创50", priority: 4 },
  { id: "bj.899050", code: "899050", label: "北", name: "北证50", priority: 5 },
]);

export interface IndexStripEntry {
  label: string;
  code: string;
  name: string;
  price: number;
  changePercent: number;
  priority: number;
}

export const MARKET_INDICES_STORAGE_KEY = "tavelund_market_indices_v1";
export const INDEX_POLL_ACTIVE_MS = 3000;
export const INDEX_POLL_IDLE_MS = 30000;

let memoryCopy: IndexStripEntry[] | null = null;

// The list the strip shows, for the one other view that shows an index (its
// open detail): a poll that moves the strip renders that view with the strip,
// and not the app root that opened it.
let shownList: readonly IndexStripEntry[] = [];
const shownListeners = new Set<() => void>();

function publishShown(entries: readonly IndexStripEntry[]): void {
  if (entries === shownList) return;
  shownList = entries;
  for (const listener of [...shownListeners]) listener();
}

function subscribeShown(listener: () => void): () => void {
  shownListeners.add(listener);
  return () => {
    shownListeners.delete(listener);
  };
}

/** The strip's shown entry of this index code, or null while the strip shows none; renders when it changes. */
export function useShownIndexEntry(code: string): IndexStripEntry | null {
  return useSyncExternalStore(subscribeShown, () => shownList.find((entry) => entry.code === code) ?? null);
}

/** Drops the in-memory copy so the next read goes to storage (tests start clean with it). */
export function forgetIndexMemory(): void {
  memoryCopy = null;
  shownList = [];
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function readStoredIndices(): IndexStripEntry[] {
  if (memoryCopy) return memoryCopy;
  let text: string | null = null;
  try {
    text = globalThis.localStorage?.getItem(MARKET_INDICES_STORAGE_KEY) ?? null;
  } catch {
    return [];
  }
  if (text === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(
    (entry): entry is IndexStripEntry =>
      typeof entry === "object" &&
      entry !== null &&
      typeof entry.code === "string" &&
      isFiniteNumber(entry.price) &&
      isFiniteNumber(entry.changePercent),
  );
}

function storeIndices(entries: IndexStripEntry[]): void {
  memoryCopy = entries;
  try {
    globalThis.localStorage?.setItem(MARKET_INDICES_STORAGE_KEY, JSON.stringify(entries));
  } catch {
    // The memory copy still serves this page.
  }
}

function sameEntries(a: readonly IndexStripEntry[], b: readonly IndexStripEntry[]): boolean {
  return (
    a.length === b.length &&
    a.every((entry, i) => {
      const other = b[i];
      return (
        entry.code === other.code &&
        entry.label === other.label &&
        entry.name === other.name &&
        entry.price === other.price &&
        entry.changePercent === other.changePercent &&
        entry.priority === other.priority
      );
    })
  );
}

export function indexPollInterval(now: Date = new Date()): number {
  return isRegularSession(now) ? INDEX_POLL_ACTIVE_MS : INDEX_POLL_IDLE_MS;
}

export function buildIndexEntries(quotes: ReadonlyArray<{ code: string; price: number | null; changePercent: number | null }>): IndexStripEntry[] {
  const byCode = new Map(quotes.map((quote) => [quote.code, quote]));
  const entries: IndexStripEntry[] = [];
  for (const index of MARKET_INDICES) {
    const quote = byCode.get(index.code);
    if (!quote || !isFiniteNumber(quote.price)) continue;
    entries.push({
      label: index.label,
      code: index.code,
      name: index.name,
      price: quote.price,
      changePercent: isFiniteNumber(quote.changePercent) ? quote.changePercent : 0,
      priority: index.priority,
    });
  }
  return entries;
}

export interface MarketIndicesOptions {
  gateway?: MarketGateway;
}

export function useMarketIndices(enabled = true, options: MarketIndicesOptions = {}): IndexStripEntry[] {
  const gateway = options.gateway ?? marketGateway;
  const [entries, setEntries] = useState<IndexStripEntry[]>(() => readStoredIndices());

  useEffect(() => {
    if (!enabled) {
      setEntries(readStoredIndices());
      return;
    }
    let active = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // What the strip shows; a hidden page stores new values without drawing them.
    let shown = readStoredIndices();
    const show = (next: IndexStripEntry[]) => {
      shown = next;
      setEntries(next);
      publishShown(next);
    };
    const stopWatching = onPageVisibilityChange((hidden) => {
      const latest = readStoredIndices();
      if (!hidden && active && latest !== shown) show(latest);
    });

    const refresh = (expedite = false) => {
      let pending: Promise<unknown>;
      try {
        const ids = MARKET_INDICES.map((index) => index.id);
        pending = expedite ? gateway.fetchQuotes(ids, { expedite }) : gateway.fetchQuotes(ids);
      } catch {
        return;
      }
      pending.then(
        (quotes) => {
          if (!active || !Array.isArray(quotes) || quotes.length === 0) return;
          const next = buildIndexEntries(quotes);
          if (next.length === 0) return;
          // Refreshes that share one fetch, and quotes that did not move, change nothing.
          if (sameEntries(next, readStoredIndices())) return;
          storeIndices(next);
          if (!isPageHidden()) show(next);
        },
        () => {
          // A failed refresh keeps the last values on screen.
        },
      );
    };

    const schedule = () => {
      timer = setTimeout(() => {
        timer = undefined;
        if (!active) return;
        // Each round compares the clocks; a step found here is asked by the listener below.
        if (wallClockSteps.check()) return;
        refresh();
        schedule();
      }, indexPollInterval());
    };

    refresh();
    schedule();
    // A step of the wall clock asks at once, past the spacing (what was fetched
    // before is of the time before), and the next wait is the new time's.
    const stopListening = wallClockSteps.listen(() => {
      if (!active) return;
      if (timer !== undefined) clearTimeout(timer);
      refresh(true);
      schedule();
    });
    return () => {
      active = false;
      stopWatching();
      stopListening();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [enabled, gateway]);

  return entries;
}
