// Test doubles shared by the market tests: a local storage whose reads and
// writes can be made to throw, a quote gateway, the fake clock of the
// watchlist tests, and builders of quote records.

import { act, cleanup } from "@testing-library/react";
import { vi, type MockInstance } from "vitest";
import { parseLegacyStockCode, type AssetKey } from "./assets";
import type { MarketGateway } from "./gateway";
import { buildAssetQuote, type AssetQuote } from "./quoteTypes";

export class MemoryStorage implements Storage {
  readonly map = new Map<string, string>();
  failReads = false;
  failWrites = false;
  writes: string[] = [];

  get length(): number {
    return this.map.size;
  }
  clear(): void {
    this.map.clear();
  }
  key(index: number): string | null {
    return [...this.map.keys()][index] ?? null;
  }
  getItem(key: string): string | null {
    if (this.failReads) throw new Error("storage read refused");
    return this.map.has(key) ? this.map.get(key)! : null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error("QuotaExceededError");
    this.writes.push(key);
    this.map.set(key, String(value));
  }
  removeItem(key: string): void {
    if (this.failWrites) throw new Error("storage write refused");
    this.map.delete(key);
  }
}

export function installStorage(): MemoryStorage {
  const storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
  return storage;
}

/** Starts a watchlist test: the fake clock at `now`, an empty storage, console warnings caught. */
export function startWatchlistTest(now: Date): { storage: MemoryStorage; warn: MockInstance<typeof console.warn> } {
  vi.useFakeTimers({ now });
  const storage = installStorage();
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  return { storage, warn };
}

/** Ends it: rendered hooks unmount and the real clock returns. */
export function endWatchlistTest(): void {
  cleanup();
  vi.useRealTimers();
}

type Answer = (assets: AssetKey[]) => Promise<AssetQuote[]>;

/** A gateway whose quote calls `answer` (by default a fresh quote of each asset asked for). */
export function fakeGateway(answer: Answer = async (assets) => assets.map((asset) => quoteOf(asset))) {
  const fetchQuotes = vi.fn((assets: readonly unknown[]) => answer(assets as AssetKey[]));
  return { gateway: { fetchQuotes, searchStocks: vi.fn() } as unknown as MarketGateway, fetchQuotes };
}

/** Moves the fake clock on by `ms` and lets what came due settle, inside act. */
export async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

export function ashare(code: string): AssetKey {
  const asset = parseLegacyStockCode(code);
  if (!asset) throw new Error(`bad test code ${code}`);
  return asset;
}

export function quoteOf(asset: AssetKey, overrides: Partial<AssetQuote> = {}): AssetQuote {
  return {
    ...buildAssetQuote(asset, {
      name: `N${asset.symbol}`,
      price: 10,
      change: 0.5,
      changePercent: 5,
      open: 9.6,
      high: 10.2,
      low: 9.5,
      preClose: 9.5,
      volume: 1000,
      amount: 10000,
      turnoverRate: 1.2,
      quoteTime: "2024-07-03T02:00:00.000Z",
      source: "eastmoney-native",
      isStale: false,
    }),
    ...overrides,
  };
}

/** The back end's StockQuote for an asset, as "fetch_asset_quotes" answers. */
export function backendQuote(asset: AssetKey, overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    market: asset.market,
    code: asset.symbol,
    name: `N${asset.symbol}`,
    price: 10,
    changePercent: 5,
    changeAmount: 0.5,
    prevClose: 9.5,
    open: 9.6,
    high: 10.2,
    low: 9.5,
    volume: 1000,
    amount: 10000,
    turnoverRate: null,
    quoteTime: "1720000000",
    source: "eastmoney-native",
    ...overrides,
  };
}
