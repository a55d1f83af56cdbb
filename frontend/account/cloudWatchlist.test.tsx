import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toAssetId, type AssetKey } from "../market/assets";
import type { MarketGateway } from "../market/gateway";
import { ashare, installStorage, quoteOf, type MemoryStorage } from "../market/testSupport";
import type { PendingWatchlistOp } from "../market/useCloudWatchlistSync";
import { useStocks } from "../market/useStocks";
import { resetAccountClientForTests } from "./accountClient";
import {
  createCloudWatchlistSync,
  loadPendingWatchlistOps,
  parseCloudItems,
  replayWatchlistOps,
  toCloudItem,
  type CloudWatchlistItem,
} from "./cloudWatchlist";

const BASE = "http://127.0.0.1:9/api";
const USER = "u 1";
const CLOUD_KEY = "tavelund_watchlist_cloud_v1:u%201";
const PENDING_KEY = "tavelund_watchlist_pending_v1:u%201";

const item = (code: string, pinned = false, order = 0): CloudWatchlistItem => toCloudItem(ashare(code), pinned, order);
const ids = (items: readonly { market: string; symbol: string }[]) => items.map((i) => toAssetId(i));

// ---- a fake account service for "/watchlist" ----

interface Service {
  codes: CloudWatchlistItem[];
  updatedAt: string | null;
  puts: Array<{ codes: CloudWatchlistItem[]; updated_at: string | null }>;
  gets: number;
  conflictsLeft: number;
  hold: null | { method: string; release: () => void };
  holdNext: string | null;
  version: number;
}

let service: Service;
let storage: MemoryStorage;
let warn: ReturnType<typeof vi.spyOn>;

function answer(status: number, body: unknown) {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

async function serve(url: string, init: RequestInit = {}): Promise<Response> {
  if (url !== BASE + "/watchlist") return answer(404, {});
  const method = init.method ?? "GET";
  if (service.holdNext === method) {
    service.holdNext = null;
    await new Promise<void>((release) => (service.hold = { method, release }));
  }
  if (method === "GET") {
    service.gets += 1;
    return answer(200, { codes: service.codes, updated_at: service.updatedAt, trace_id: "t" });
  }
  const body = JSON.parse(init.body as string);
  service.puts.push({ codes: body.codes, updated_at: body.updated_at });
  if (service.conflictsLeft > 0 || body.updated_at !== service.updatedAt) {
    if (service.conflictsLeft > 0) {
      service.conflictsLeft -= 1;
      service.version += 1;
      service.updatedAt = `v${service.version}`;
    }
    return answer(409, { error: "WATCHLIST_CONFLICT", message: "冲突", codes: service.codes, updated_at: service.updatedAt, trace_id: "t" });
  }
  service.codes = body.codes;
  service.version += 1;
  service.updatedAt = `v${service.version}`;
  return answer(200, { codes: service.codes, updated_at: service.updatedAt, trace_id: "t" });
}

const gateway = {
  fetchQuotes: vi.fn(async (assets: readonly AssetKey[]) => assets.map((asset) => quoteOf(asset))),
  searchStocks: vi.fn(),
} as unknown as MarketGateway;

function mount(identity: { userId: string | null; token: string | null } = { userId: USER, token: "tok" }) {
  const sync = createCloudWatchlistSync();
  return renderHook((props: typeof identity) => useStocks(props.userId, props.token, false, { gateway, cloudSync: sync }), {
    initialProps: identity,
  });
}

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function storeDevice(codes: string[]) {
  storage.map.set("tavelund_watchlist", JSON.stringify(codes.map((code, order) => ({ ...ashare(code), order }))));
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2024-07-03T12:00:00+08:00") });
  storage = installStorage();
  resetAccountClientForTests();
  (globalThis as unknown as { __TAVELUND_SHELL__?: unknown }).__TAVELUND_SHELL__ = { accountBaseUrl: BASE };
  service = { codes: [], updatedAt: null, puts: [], gets: 0, conflictsLeft: 0, hold: null, holdNext: null, version: 0 };
  vi.stubGlobal("fetch", vi.fn(serve));
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  delete (globalThis as unknown as { __TAVELUND_SHELL__?: unknown }).__TAVELUND_SHELL__;
  vi.useRealTimers();
});

describe("replay and parsing", () => {
  it("replays each kind of operation in order and passes over missing assets", () => {
    const start = [item("600519", true, 0), item("000001", false, 0), item("600036", false, 1)];
    const cases: Array<[PendingWatchlistOp[], string[], boolean[]]> = [
      [[{ type: "add", asset: ashare("601318") }], ["sh:600519", "sh:601318", "sz:000001", "sh:600036"], [true, false, false, false]],
      [[{ type: "add", asset: ashare("000001") }], ["sh:600519", "sz:000001", "sh:600036"], [true, false, false]],
      [[{ type: "remove", assetId: "sz:000001" }], ["sh:600519", "sh:600036"], [true, false]],
      [[{ type: "set-pin", assetId: "sh:600036", pinned: true }], ["sh:600036", "sh:600519", "sz:000001"], [true, true, false]],
      [[{ type: "set-pin", assetId: "sh:600519", pinned: false }], ["sh:600519", "sz:000001", "sh:600036"], [false, false, false]],
      [[{ type: "reorder", assetId: "sh:600036", targetIndex: 99, pinned: false }], ["sh:600519", "sz:000001", "sh:600036"], [true, false, false]],
      [[{ type: "reorder", assetId: "sz:000001", targetIndex: 2, pinned: false }], ["sh:600519", "sh:600036", "sz:000001"], [true, false, false]],
      [[{ type: "reorder", assetId: "sz:000002", targetIndex: 0, pinned: true }], ["sh:600519", "sz:000001", "sh:600036"], [true, false, false]],
      [[{ type: "clear" }, { type: "add", asset: ashare("000858") }], ["sz:000858"], [false]],
    ];
    for (const [ops, expected, pins] of cases) {
      const out = replayWatchlistOps(start, ops);
      expect(ids(out)).toEqual(expected);
      expect(out.map((i) => i.pinned)).toEqual(pins);
      expect(out.filter((i) => !i.pinned).map((i) => i.order)).toEqual(out.filter((i) => !i.pinned).map((_, n) => n));
    }
  });

  it("drops stored operations of unknown shape and reads legacy codes as asset ids", () => {
    storage.map.set(
      PENDING_KEY,
      JSON.stringify([
        { type: "rename", assetId: "sh:600519" },
        { type: "reorder", assetId: "sh:600519", targetIndex: 1 },
        { type: "remove", code: "600519" },
        { type: "set-pin", assetId: "sz.000001", pinned: true },
        { type: "add", code: "601318" },
        [],
      ]),
    );
    expect(loadPendingWatchlistOps(USER)).toEqual([
      { type: "remove", assetId: "sh:600519" },
      { type: "set-pin", assetId: "sz:000001", pinned: true },
      { type: "add", asset: ashare("601318") },
    ]);
  });

  it("refuses a list with a repeated asset or a bad order", () => {
    expect(parseCloudItems([item("600519"), item("600036", false, 1)])).toHaveLength(2);
    expect(parseCloudItems([item("600519"), item("600519", false, 1)])).toBeNull();
    expect(parseCloudItems([{ ...item("600519"), order: -1 }])).toBeNull();
    expect(parseCloudItems([{ ...item("600519"), order: 1.5 }])).toBeNull();
    expect(parseCloudItems([{ ...item("600519"), code: "600520" }])).toBeNull();
  });
});

describe("first synchronisation", () => {
  it("uploads three device stocks to an empty service with a null stamp, then drops the device list", async () => {
    storeDevice(["600519", "000001", "600036"]);
    const { result } = mount();
    await flush();
    expect(service.puts).toHaveLength(1);
    expect(service.puts[0].updated_at).toBeNull();
    expect(ids(service.puts[0].codes)).toEqual(["sh:600519", "sz:000001", "sh:600036"]);
    expect(Object.keys(service.puts[0].codes[0])).toEqual(["market", "symbol", "instrumentType", "currency", "providerIds", "code", "pinned", "order"]);
    expect(storage.map.has("tavelund_watchlist")).toBe(false);
    expect(result.current.cloudSyncReady).toBe(true);
    expect(ids(result.current.stocks)).toEqual(ids(service.codes));
  });

  it("never uploads the untouched default list, but does upload a changed one", async () => {
    const signedOut = mount({ userId: null, token: null });
    await flush();
    expect(storage.map.has("tavelund_watchlist")).toBe(true); // the defaults were saved on the first refresh
    signedOut.rerender({ userId: USER, token: "tok" });
    await flush();
    expect(service.puts).toEqual([]);
    expect(signedOut.result.current.stocks).toEqual([]);
    signedOut.unmount();

    resetAccountClientForTests();
    const changed = mount({ userId: null, token: null });
    await flush();
    act(() => changed.result.current.removeStock("600519"));
    changed.rerender({ userId: "u2", token: "tok2" });
    await flush();
    expect(service.puts).toHaveLength(1);
    expect(service.puts[0].codes).toHaveLength(9);
  });

  it("lets a non-empty service list win over the device list", async () => {
    service.codes = [item("601318", false, 0), item("000858", false, 1)];
    service.updatedAt = "v0";
    storeDevice(["600519", "000001", "600036"]);
    const { result } = mount();
    await flush();
    expect(service.puts).toEqual([]);
    expect(ids(result.current.stocks)).toEqual(["sh:601318", "sz:000858"]);
    expect(storage.map.has("tavelund_watchlist")).toBe(false);
  });

  it("shows an offline addition at once and replays it onto the service's list", async () => {
    service.codes = [item("601318", false, 0)];
    service.updatedAt = "v0";
    storage.map.set(CLOUD_KEY, JSON.stringify([{ ...ashare("601318"), order: 0 }]));
    storage.map.set(PENDING_KEY, JSON.stringify([{ type: "add", asset: ashare("600036") }]));
    const { result } = mount();
    expect(ids(result.current.stocks)).toEqual(["sh:600036", "sh:601318"]);
    await flush();
    expect(service.puts).toHaveLength(1);
    expect(service.puts[0].updated_at).toBe("v0");
    expect(ids(service.codes)).toEqual(["sh:600036", "sh:601318"]);
    expect(storage.map.has(PENDING_KEY)).toBe(false);
  });

  it("gives WATCHLIST_CONFLICT_RETRY_EXHAUSTED after three conflicts, then tries again 15 s later", async () => {
    storeDevice(["600519"]);
    service.conflictsLeft = 3;
    const { result } = mount();
    await flush();
    expect(service.puts).toHaveLength(3);
    expect(warn).toHaveBeenCalledWith(
      "[useStocks] 云端自选初始化失败，继续使用本地缓存",
      expect.objectContaining({ code: "WATCHLIST_CONFLICT_RETRY_EXHAUSTED", status: 409 }),
    );
    expect(result.current.cloudSyncReady).toBe(false);
    await flush(14_999);
    expect(service.gets).toBe(1);
    await flush(1);
    expect(service.gets).toBe(2);
    expect(result.current.cloudSyncReady).toBe(true);
  });

  it("writes nothing when the user signs out while the GET is in flight", async () => {
    storeDevice(["600519", "000001"]);
    service.holdNext = "GET";
    const { result, rerender } = mount();
    await flush();
    const before = new Map(storage.map);
    storage.writes = [];
    rerender({ userId: null, token: null });
    await flush();
    service.hold!.release();
    await flush(60_000);
    expect(service.puts).toEqual([]);
    // The signed-out list stays the device's own (its quotes may refresh).
    expect(ids(JSON.parse(storage.map.get("tavelund_watchlist")!))).toEqual(ids(JSON.parse(before.get("tavelund_watchlist")!)));
    expect(storage.writes.filter((key) => key !== "tavelund_watchlist")).toEqual([]);
    expect(warn).not.toHaveBeenCalledWith("[useStocks] 云端自选初始化失败，继续使用本地缓存", expect.anything());
    expect(result.current.cloudSyncReady).toBe(false);
  });
});

describe("saves", () => {
  async function ready(codes: string[]) {
    service.codes = codes.map((code, order) => item(code, false, order));
    service.updatedAt = "v0";
    const hook = mount();
    await flush();
    expect(hook.result.current.cloudSyncReady).toBe(true);
    return hook;
  }

  it("sends one PUT for two changes within 500 ms, and a second after a change during the first", async () => {
    const { result } = await ready(["601318"]);
    act(() => {
      result.current.addStock("600036");
    });
    await flush(200);
    act(() => {
      result.current.addStock("000858");
    });
    await flush(499);
    expect(service.puts).toHaveLength(0);
    service.holdNext = "PUT";
    await flush(1);
    expect(service.puts).toHaveLength(0); // held in flight
    act(() => {
      result.current.togglePin("sh:601318");
    });
    await flush(500);
    service.hold!.release();
    await flush();
    await flush();
    expect(service.puts).toHaveLength(2);
    expect(ids(service.puts[0].codes)).toEqual(["sz:000858", "sh:600036", "sh:601318"]);
    expect(service.puts[1].updated_at).toBe("v1");
    expect(service.codes.find((i) => i.symbol === "601318")?.pinned).toBe(true);
    expect(storage.map.has(PENDING_KEY)).toBe(false);
  });

  it("an edit undone while its save is in flight is saved once that save has settled", async () => {
    const { result } = await ready(["601318", "600036"]);
    service.holdNext = "PUT";
    act(() => {
      result.current.togglePin("sh:601318");
    });
    await flush(500);
    expect(service.hold?.method).toBe("PUT"); // the pin is on its way
    // Unpinned again: the rows equal the list confirmed before the pin.
    act(() => {
      result.current.togglePin("sh:601318");
    });
    await flush(500);
    service.hold!.release();
    await flush();
    await flush();
    expect(service.codes.find((i) => i.symbol === "601318")?.pinned).toBe(true);
    await flush(500);
    await flush();
    expect(service.puts).toHaveLength(2);
    expect(service.codes.map((i) => [i.symbol, i.pinned])).toEqual([
      ["601318", false],
      ["600036", false],
    ]);
    expect(storage.map.has(PENDING_KEY)).toBe(false);
    // Nothing more is sent: the rows and the service agree.
    await flush(20_000);
    expect(service.puts).toHaveLength(2);
  });

  it("merges a conflict by replaying the pending changes onto the service's list", async () => {
    const { result } = await ready(["601318"]);
    // Another device added a stock meanwhile.
    service.codes = [item("000001", false, 0), item("601318", false, 1)];
    service.updatedAt = "other";
    act(() => {
      result.current.addStock("600036");
    });
    await flush(500);
    await flush();
    expect(service.puts.map((p) => p.updated_at)).toEqual(["v0", "other"]);
    expect(ids(service.codes)).toEqual(["sh:600036", "sz:000001", "sh:601318"]);
    expect(ids(result.current.stocks)).toEqual(["sh:600036", "sz:000001", "sh:601318"]);
  });

  it("retries a failed save after 15 s", async () => {
    const { result } = await ready(["601318"]);
    const fetchMock = vi.mocked(fetch);
    fetchMock.mockImplementationOnce(async () => {
      throw new TypeError("Failed to fetch");
    });
    act(() => {
      result.current.addStock("600036");
    });
    await flush(500);
    expect(warn).toHaveBeenCalledWith("[useStocks] 云端自选保存失败，将稍后重试", expect.any(TypeError));
    expect(JSON.parse(storage.map.get(PENDING_KEY)!)).toHaveLength(1);
    await flush(15_000);
    expect(ids(service.codes)).toEqual(["sh:600036", "sh:601318"]);
    expect(storage.map.has(PENDING_KEY)).toBe(false);
  });
});
