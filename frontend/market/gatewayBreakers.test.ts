// What the gateway tells its circuit breakers, watched through a pass-through
// of the real breaker factory.
import { beforeEach, describe, expect, it, vi, type Mock } from "vitest";

const breakers = vi.hoisted(() => new Map<string, { recordSuccess: Mock; recordFailure: Mock }>());

vi.mock("./circuitBreaker", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./circuitBreaker")>();
  return {
    ...actual,
    createCircuitBreaker: (options: Parameters<typeof actual.createCircuitBreaker>[0]) => {
      const breaker = actual.createCircuitBreaker(options);
      const watched = { ...breaker, recordSuccess: vi.fn(breaker.recordSuccess), recordFailure: vi.fn(breaker.recordFailure) };
      breakers.set(options.source, watched);
      return watched;
    },
  };
});

import type { AssetKey, Market } from "./assets";
import { createMarketGateway } from "./gateway";
import type { QuoteSource } from "./quoteTypes";
import { ashare, installStorage, quoteOf } from "./testSupport";

function source(name: string, answer: (assets: readonly AssetKey[]) => Promise<unknown>) {
  const markets: Market[] = ["sh", "sz", "bj", "hk", "us"];
  const fetchAssetQuotes = vi.fn(answer);
  return { source: { name, capabilities: { markets, quote: true as const, maxBatchSize: 50 }, fetchAssetQuotes } as unknown as QuoteSource, fetchAssetQuotes };
}

beforeEach(() => {
  breakers.clear();
  installStorage();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("breakers of a partial reply", () => {
  it("records a success for eastmoney's 9 of 10 and for tencent's tenth", async () => {
    const assets = Array.from({ length: 10 }, (_, i) => ashare(String(600000 + i)));
    const east = source("native-eastmoney", async (asked) => asked.slice(0, 9).map((asset) => quoteOf(asset)));
    const tencent = source("native-tencent", async (asked) => asked.map((asset) => quoteOf(asset)));
    const gateway = createMarketGateway({ quoteSources: [east.source, tencent.source] });

    expect(await gateway.fetchQuotes(assets)).toHaveLength(10);
    expect(tencent.fetchAssetQuotes.mock.calls[0][0]).toEqual([assets[9]]);
    for (const key of ["native-eastmoney:sh:quote", "native-tencent:sh:quote"]) {
      expect(breakers.get(key)?.recordSuccess, key).toHaveBeenCalledTimes(1);
      expect(breakers.get(key)?.recordFailure, key).not.toHaveBeenCalled();
    }
  });
});
