import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ashare, endWatchlistTest, fakeGateway, flush, startWatchlistTest, type MemoryStorage } from "./testSupport";
import type { CloudListItem, CloudSyncSession, CloudWatchlistSync } from "./useCloudWatchlistSync";
import { useStocks, type UseStocksDeps } from "./useStocks";

let storage: MemoryStorage;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  ({ storage, warn } = startWatchlistTest(new Date("2024-07-03T12:00:00+08:00")));
});

afterEach(endWatchlistTest);

type Identity = { userId: string | null; token: string | null; loading: boolean };

function mount(deps: UseStocksDeps, identity: Identity) {
  return renderHook((props: Identity) => useStocks(props.userId, props.token, props.loading, deps), { initialProps: identity });
}

function stored(key = "tavelund_watchlist") {
  const text = storage.map.get(key);
  return text === undefined ? undefined : JSON.parse(text);
}

function fakeCloud(overrides: Partial<CloudSyncSession> = {}) {
  const calls = { record: vi.fn(), rowsChanged: vi.fn(), dispose: vi.fn(), firstSync: vi.fn() };
  const sync: CloudWatchlistSync = {
    open: vi.fn(() => ({
      pendingOps: () => [],
      replayPending: (items: readonly CloudListItem[]) => items,
      record: calls.record,
      firstSync: calls.firstSync,
      rowsChanged: calls.rowsChanged,
      dispose: calls.dispose,
      ...overrides,
    })),
  };
  return { sync, calls };
}

describe("useStocks signed in", () => {
  const identity = { userId: "u 1", token: "t", loading: false };
  const cloudKey = "tavelund_watchlist_cloud_v1:u%201";

  it("shows the cloud copy, adopts the first synchronisation and removes the device list", async () => {
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519"]));
    storage.map.set(cloudKey, JSON.stringify([{ ...ashare("000001"), name: "平安", price: 12, changePercent: 1, quoteCachedAt: "t", order: 0 }]));
    const { sync, calls } = fakeCloud();
    calls.firstSync.mockResolvedValue([{ ...ashare("000001"), code: "000001", pinned: false, order: 0 }, { ...ashare("600519"), code: "600519", pinned: true, order: 0 }]);
    const { gateway } = fakeGateway();
    const { result } = mount({ gateway, cloudSync: sync }, identity);
    expect(result.current.stocks.map((row) => row.assetId)).toEqual(["sz:000001"]);
    expect(result.current.loading).toBe(false);
    await flush();
    expect(calls.firstSync).toHaveBeenCalledWith([expect.objectContaining({ symbol: "600519", pinned: false, order: 0 })]);
    expect(storage.map.has("tavelund_watchlist")).toBe(false);
    expect(result.current.cloudSyncReady).toBe(true);
    expect(result.current.stocks.map((row) => `${row.code}${row.pinned ? "*" : ""}`)).toEqual(["600519*", "000001"]);
    expect(stored(cloudKey)).toHaveLength(2);
    act(() => {
      result.current.addStock("601888");
    });
    expect(calls.record).toHaveBeenCalledWith({ type: "add", asset: ashare("601888") });
    expect(calls.rowsChanged).toHaveBeenCalled();
  });

  it("replays pending operations at start and retries a failed synchronisation after 15 s", async () => {
    storage.map.set(cloudKey, JSON.stringify([{ ...ashare("000001"), name: "平安", order: 0 }]));
    const { sync, calls } = fakeCloud({
      pendingOps: () => [{ type: "add", asset: ashare("600519") }],
      replayPending: (items: readonly CloudListItem[]) => [{ ...ashare("600519"), code: "600519", pinned: false, order: 0 }, ...items.map((item) => ({ ...item, order: 1 }))],
    });
    calls.firstSync.mockRejectedValueOnce(new Error("offline")).mockResolvedValueOnce([]);
    const { gateway } = fakeGateway();
    const { result } = mount({ gateway, cloudSync: sync }, identity);
    expect(result.current.stocks.map((row) => [row.assetId, row.name])).toEqual([
      ["sh:600519", "贵州茅台"],
      ["sz:000001", "平安"],
    ]);
    await flush();
    expect(warn).toHaveBeenCalledWith("[useStocks] 云端自选初始化失败，继续使用本地缓存", expect.any(Error));
    expect(result.current.cloudSyncReady).toBe(false);
    await flush(14_999);
    expect(calls.firstSync).toHaveBeenCalledTimes(1);
    await flush(1);
    expect(calls.firstSync).toHaveBeenCalledTimes(2);
    expect(result.current.cloudSyncReady).toBe(true);
    expect(result.current.stocks).toEqual([]);
  });

  it("ends the session on sign-out and drops a late synchronisation", async () => {
    let finish: (items: unknown[]) => void = () => {};
    const { sync, calls } = fakeCloud();
    calls.firstSync.mockImplementation(() => new Promise((resolve) => (finish = resolve)));
    storage.map.set("tavelund_watchlist", JSON.stringify(["600519"]));
    const { gateway } = fakeGateway();
    const { result, rerender } = mount({ gateway, cloudSync: sync }, identity);
    await flush();
    rerender({ userId: null, token: null, loading: false });
    expect(calls.dispose).toHaveBeenCalled();
    await act(async () => finish([{ ...ashare("000001"), code: "000001", pinned: false, order: 0 }]));
    expect(result.current.stocks.map((row) => row.assetId)).toEqual(["sh:600519"]);
    expect(result.current.cloudSyncReady).toBe(false);
    expect(storage.map.has("tavelund_watchlist")).toBe(true);
  });
});
