import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { normalizeAssetKey } from "./assets";
import { createKlineLoader, klineCacheKey, validateKlineBars, type KlineBar, type KlinePeriod } from "./klineLoader";
import type { FlagReader } from "./shellServices";
import { ashare, MemoryStorage } from "./testSupport";

const T0 = Date.parse("2024-07-03T10:00:00+08:00");

function bar(ts: number, close = 10): KlineBar {
  return { ts, open: close, high: close + 1, low: close - 1, close, volume: 100, amount: 1000 };
}

function flags(hkUs: boolean): FlagReader {
  return { isEnabled: (key, d = false) => (key === "features.hkUsQuotes.enabled" ? hkUs : d), getValue: (_k, d) => d };
}

const HK = normalizeAssetKey({ market: "hk", symbol: "00700", instrumentType: "stock", providerIds: { eastmoney: "116.00700" } })!;
const US = normalizeAssetKey({ market: "us", symbol: "AAPL", instrumentType: "stock", providerIds: { eastmoney: "105.AAPL" } })!;
const MAOTAI = ashare("600519");

let storage: MemoryStorage;
let invoke: ReturnType<typeof vi.fn>;
let hkUs = false;

function loader() {
  return createKlineLoader({
    invoke: invoke as unknown as (cmd: string, args: Record<string, unknown>) => Promise<unknown>,
    isDesktopShell: () => true,
    flags: { isEnabled: (k, d) => flags(hkUs).isEnabled(k, d), getValue: (_k, d) => d },
    storage: () => storage,
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  storage = new MemoryStorage();
  hkUs = false;
  invoke = vi.fn(async () => [bar(2), bar(1)]);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

async function settle<T>(promise: Promise<T>, ms = 0): Promise<T> {
  promise.catch(() => undefined);
  await vi.advanceTimersByTimeAsync(ms);
  return promise;
}

describe("validateKlineBars", () => {
  it("drops bad bars one by one, sorts by time and keeps the first of equal times", () => {
    const good = Array.from({ length: 9 }, (_, i) => bar(100 + i));
    const highBelowClose = { ...bar(50), high: 9 };
    expect(validateKlineBars([highBelowClose, ...good])).toHaveLength(9);
    const first = { ...bar(5, 10) };
    const second = { ...bar(5, 20) };
    expect(validateKlineBars([bar(7), first, second])).toEqual([first, bar(7)]);
    expect(validateKlineBars([null, "x", { ...bar(1), amount: "1" }, { ...bar(2), volume: -1 }, { ...bar(0) }])).toEqual([]);
    expect(() => validateKlineBars({ bars: [] })).toThrow("K线接口返回格式异常");
  });
});

describe("klineCacheKey", () => {
  it("joins id, period, adjustment, session, zone and version", () => {
    expect(klineCacheKey(MAOTAI, "day")).toBe("sh:600519:day:qfq:regular:Asia/Shanghai:public-v1");
    expect(klineCacheKey(HK, "week")).toBe("hk:00700:week:raw:regular:Asia/Hong_Kong:public-v1");
  });
});

describe("loadKline", () => {
  it("shares one request between callers and hands each a fresh copy", async () => {
    const { loadKline } = loader();
    const [a, b] = await settle(Promise.all([loadKline(MAOTAI, "day"), loadKline(MAOTAI, "day")]));
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("fetch_asset_kline", { asset: MAOTAI, period: "day" });
    expect(a).toEqual([bar(1), bar(2)]);
    a[0].close = 999;
    expect(b[0].close).toBe(10);
    expect((await loadKline(MAOTAI, "day"))[0].close).toBe(10);
    expect(JSON.parse(storage.map.get("cache:kline:" + klineCacheKey(MAOTAI, "day"))!)).toEqual({ fetchedAt: T0, bars: [bar(1), bar(2)] });
  });

  it.each([
    [299_000, 1],
    [301_000, 2],
  ])("a call %i ms after a fetch makes %i request(s) in all", async (age, requests) => {
    const { loadKline } = loader();
    await settle(loadKline(MAOTAI, "day"));
    vi.advanceTimersByTime(age);
    await settle(loadKline(MAOTAI, "day"));
    expect(invoke).toHaveBeenCalledTimes(requests);
  });

  it("takes a stored copy stamped in the future (the clock was set back) as stale, never as fresh", async () => {
    storage.map.set("cache:kline:" + klineCacheKey(MAOTAI, "day"), JSON.stringify({ fetchedAt: T0 + 3_600_000, bars: [bar(9)] }));
    expect(await settle(loader().loadKline(MAOTAI, "day"))).toEqual([bar(1), bar(2)]);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("a forced reload right after a fetch waits until 30 s after that request's grant", async () => {
    const { loadKline } = loader();
    await settle(loadKline(MAOTAI, "day"));
    const forced = loadKline(MAOTAI, "day", { force: true });
    await vi.advanceTimersByTimeAsync(29_000);
    expect(invoke).toHaveBeenCalledTimes(1);
    await settle(forced, 1_000);
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  describe("after a step of the wall clock (expedite)", () => {
    it("a reload goes at once, and one waiting out the spacing goes when the step comes", async () => {
      const { loadKline } = loader();
      await settle(loadKline(MAOTAI, "day"));
      await settle(loadKline(MAOTAI, "day", { force: true, expedite: true }));
      expect(invoke).toHaveBeenCalledTimes(2);
      // Once: the next forced reload is spaced again, until a step ends its wait.
      const waiting = loadKline(MAOTAI, "day", { force: true });
      await vi.advanceTimersByTimeAsync(5_000);
      expect(invoke).toHaveBeenCalledTimes(2);
      const stepped = loadKline(MAOTAI, "day", { force: true, expedite: true });
      await settle(Promise.all([waiting, stepped]));
      expect(invoke).toHaveBeenCalledTimes(3);
    });

    it("a request sent before the step is not shared: its bars are of the time before, and never replace the new ones", async () => {
      let answerOld: (bars: KlineBar[]) => void = () => {};
      invoke.mockImplementationOnce(() => new Promise((resolve) => (answerOld = resolve)));
      const { loadKline } = loader();
      const before = loadKline(MAOTAI, "day");
      await vi.advanceTimersByTimeAsync(0);
      invoke.mockImplementationOnce(async () => [bar(7)]);
      const after = await settle(loadKline(MAOTAI, "day", { force: true, expedite: true }));
      expect(after).toEqual([bar(7)]);
      answerOld([bar(1)]);
      expect(await settle(before)).toEqual([bar(1)]);
      expect(await loadKline(MAOTAI, "day")).toEqual([bar(7)]);
      expect(invoke).toHaveBeenCalledTimes(2);
    });
  });

  it("a reopen within five minutes gets the bars a view kept, with their live part, until a fetch replaces them", async () => {
    const { loadKline, keepShown, keptLive } = loader();
    const shown = await settle(loadKline(MAOTAI, "week"));
    shown[1] = { ...shown[1], close: 12, high: 12, volume: 134 };
    keepShown(MAOTAI, "week", shown, { day: 1, volume: 50, amount: 5 });
    vi.advanceTimersByTime(60_000);
    expect(await loadKline(MAOTAI, "week")).toEqual(shown);
    expect(keptLive(MAOTAI, "week")).toEqual({ day: 1, volume: 50, amount: 5 });
    expect(keptLive(MAOTAI, "day")).toBeNull();
    await settle(loadKline(MAOTAI, "week", { force: true }), 30_000);
    expect(await loadKline(MAOTAI, "week")).toEqual([bar(1), bar(2)]);
    expect(keptLive(MAOTAI, "week")).toBeNull();
  });

  it("a forced call joins the request in flight", async () => {
    const { loadKline } = loader();
    const both = Promise.all([loadKline(MAOTAI, "day"), loadKline(MAOTAI, "day", { force: true })]);
    await settle(both);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("serves a stored copy younger than five minutes after a reload, else fetches", async () => {
    const key = "cache:kline:" + klineCacheKey(MAOTAI, "day");
    storage.map.set(key, JSON.stringify({ fetchedAt: T0 - 60_000, bars: [bar(9), { bad: 1 }] }));
    expect(await loader().loadKline(MAOTAI, "day")).toEqual([bar(9)]);
    expect(invoke).not.toHaveBeenCalled();
    storage.map.set(key, JSON.stringify({ fetchedAt: T0 - 600_000, bars: [bar(9)] }));
    expect(await settle(loader().loadKline(MAOTAI, "day"))).toEqual([bar(1), bar(2)]);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["23 h", 23 * 3_600_000, true],
    ["25 h", 25 * 3_600_000, false],
  ])("a back-end failure with a %s old copy", async (_label, age, servedFromCopy) => {
    storage.map.set("cache:kline:" + klineCacheKey(MAOTAI, "day"), JSON.stringify({ fetchedAt: T0 - age, bars: [bar(9)] }));
    invoke.mockRejectedValue(new Error("东方财富K线请求失败: HTTP 503"));
    const result = loader().loadKline(MAOTAI, "day").then(
      (bars) => ({ bars }),
      (error: Error) => ({ error: error.message }),
    );
    const outcome = await settle(result);
    if (servedFromCopy) {
      expect(outcome).toEqual({ bars: [bar(9)] });
      expect(console.warn).toHaveBeenCalledWith("[market] K线主备源失败，使用持久化缓存", {
        asset: "sh:600519",
        period: "day",
        fetchedAt: new Date(T0 - age).toISOString(),
        cause: "东方财富K线请求失败: HTTP 503",
      });
    } else {
      expect(outcome).toEqual({ error: "东方财富K线请求失败: HTTP 503" });
    }
  });

  it("passes on the back end's message as an Error when it rejects with a bare text", async () => {
    invoke.mockRejectedValue("东财K线请求失败: HTTP 404");
    const failure = await settle(loader().loadKline(MAOTAI, "minute")).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe("东财K线请求失败: HTTP 404");
  });

  it("fails with the exact texts, and checks the asset before any cache", async () => {
    storage.map.set("cache:kline:" + klineCacheKey(HK, "day"), JSON.stringify({ fetchedAt: T0, bars: [bar(1)] }));
    const cases: Array<[unknown, KlinePeriod, Record<string, unknown>, string, boolean]> = [
      ["nonsense", "day", {}, "证券身份格式无效", false],
      [HK, "day", {}, "港美行情功能尚未开放", false],
      [US, "minute", {}, "美股分时暂无可靠免费双源，首期不支持", true],
      [MAOTAI, "day", { market: "hk" }, "不支持的K线市场: hk", false],
      [US, "day", { market: "sh" }, "证券市场覆盖与代码不匹配", true],
    ];
    for (const [asset, period, options, message, flagOn] of cases) {
      hkUs = flagOn;
      await expect(loader().loadKline(asset, period, options)).rejects.toThrow(message);
    }
    expect(invoke).not.toHaveBeenCalled();
    invoke.mockResolvedValueOnce([{ ...bar(1), high: 0 }]).mockResolvedValueOnce({});
    await expect(settle(loader().loadKline(MAOTAI, "day"))).rejects.toThrow("暂无可用K线数据");
    await expect(settle(loader().loadKline(MAOTAI, "week"))).rejects.toThrow("K线接口返回格式异常");
    const outside = createKlineLoader({ invoke: invoke as never, isDesktopShell: () => false, storage: () => storage });
    await expect(outside.loadKline(MAOTAI, "day")).rejects.toThrow("K线数据仅在桌面客户端中可用");
  });

  it("an override market with a blank gives that market's asset under its own key", async () => {
    const { loadKline } = loader();
    await settle(loadKline(MAOTAI, "day", { market: "SZ " }));
    const sent = invoke.mock.calls[0][1] as { asset: { market: string; symbol: string } };
    expect(sent.asset.market).toBe("sz");
    expect(storage.map.has("cache:kline:sz:600519:day:qfq:regular:Asia/Shanghai:public-v1")).toBe(true);
  });
});
