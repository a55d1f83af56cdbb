import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseLegacyStockCode } from "./assets";
import type { MarketGateway } from "./gateway";
import { MARKET_INDICES_STORAGE_KEY, forgetIndexMemory } from "./indices";
import { MarketStatusBar, formatIndexChange } from "./MarketStatusBar";
import { WatchlistEmptyState } from "./WatchlistEmptyState";
import { installStorage, quoteOf, type MemoryStorage } from "./testSupport";

function indexQuote(id: string, price: number | null, changePercent: number | null) {
  const [market, code] = id.split(".");
  return quoteOf(parseLegacyStockCode(code, market as "sh")!, { price, changePercent });
}

function fakeGateway(answer: () => Promise<unknown>) {
  const fetchQuotes = vi.fn(answer);
  return { gateway: { fetchQuotes, searchStocks: vi.fn() } as unknown as MarketGateway, fetchQuotes };
}

let storage: MemoryStorage;

beforeEach(() => {
  // 2024-07-03 10:00 in Shanghai: A-shares trade.
  vi.useFakeTimers({ now: new Date("2024-07-03T10:00:00+08:00") });
  storage = installStorage();
  forgetIndexMemory();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("MarketStatusBar", () => {
  it("shows fetched indices in table order, stores them and polls every 3 s during the session", async () => {
    const { gateway, fetchQuotes } = fakeGateway(async () => [
      indexQuote("sz.399001", 9000, -1.234),
      indexQuote("sh.000001", 3000.456, 0.5),
      indexQuote("sh.000688", 800, null),
      indexQuote("bj.899050", null, 2),
    ]);
    const onIndexClick = vi.fn();
    const view = render(<MarketStatusBar isMock={false} onIndexClick={onIndexClick} gateway={gateway} />);
    await act(async () => {});
    expect(fetchQuotes).toHaveBeenCalledWith(["sh.000001", "sz.399001", "sz.399006", "sh.000688", "bj.899050"]);
    const buttons = view.container.querySelectorAll("button.status-index");
    expect([...buttons].map((b) => b.className)).toEqual([
      "status-index priority-1 idx-up",
      "status-index priority-2 idx-down",
      "status-index priority-4 idx-flat",
    ]);
    expect([...buttons].map((b) => b.textContent)).toEqual(["上+0.50%", "深-1.23%", "科0.00%"]);
    expect(buttons[0].getAttribute("title")).toBe("上证指数 3000.46");
    expect(JSON.parse(storage.map.get(MARKET_INDICES_STORAGE_KEY)!)).toHaveLength(3);
    fireEvent.click(buttons[1]);
    expect(onIndexClick).toHaveBeenCalledWith(expect.objectContaining({ code: "399001", name: "深证成指", price: 9000 }));
    expect(view.container.querySelector(".status-mock-dot")).toBeNull();
    expect(view.container.querySelector("footer.status-bar")?.hasAttribute("data-tavelund-drag-region")).toBe(true);

    await act(async () => {
      await vi.advanceTimersByTimeAsync(2999);
    });
    expect(fetchQuotes).toHaveBeenCalledTimes(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(fetchQuotes).toHaveBeenCalledTimes(2);
  });

  it("keeps the shown list on failure and polls every 30 s outside the session", async () => {
    vi.setSystemTime(new Date("2024-07-03T12:00:00+08:00"));
    storage.map.set(MARKET_INDICES_STORAGE_KEY, JSON.stringify([{ label: "上", code: "000001", name: "上证指数", price: 3000, changePercent: 1, priority: 1 }, { code: 5 }]));
    const { gateway, fetchQuotes } = fakeGateway(() => Promise.reject(new Error("down")));
    const view = render(<MarketStatusBar isMock gateway={gateway} />);
    await act(async () => {});
    expect(view.container.querySelectorAll("button.status-index")).toHaveLength(1);
    const dot = view.container.querySelector(".status-mock-dot")!;
    expect(dot.getAttribute("title")).toBe("行情连接异常,当前为缓存数据");
    expect(dot.getAttribute("aria-label")).toBe("行情异常");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(29_999);
    });
    expect(fetchQuotes).toHaveBeenCalledTimes(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(fetchQuotes).toHaveBeenCalledTimes(2);
  });

  it("sends nothing while disabled and shows the stored list, or nothing", async () => {
    const { gateway, fetchQuotes } = fakeGateway(async () => []);
    const empty = render(<MarketStatusBar isMock={false} enabled={false} gateway={gateway} />);
    expect(empty.container.querySelectorAll("button")).toHaveLength(0);
    empty.unmount();
    storage.map.set(MARKET_INDICES_STORAGE_KEY, "not json");
    storage.failReads = true;
    const broken = render(<MarketStatusBar isMock={false} enabled={false} gateway={gateway} />);
    expect(broken.container.querySelectorAll("button")).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(fetchQuotes).not.toHaveBeenCalled();
  });

  it("drops a late answer after unmount and ignores storage write failures", async () => {
    let resolve: (value: unknown) => void = () => {};
    const { gateway } = fakeGateway(() => new Promise((r) => (resolve = r)));
    storage.failWrites = true;
    const view = render(<MarketStatusBar isMock={false} gateway={gateway} />);
    view.unmount();
    await act(async () => resolve([indexQuote("sh.000001", 3000, 1)]));
    expect(storage.map.has(MARKET_INDICES_STORAGE_KEY)).toBe(false);
  });

  it("formats changes", () => {
    expect(formatIndexChange(1.005)).toBe("+1.00%");
    expect(formatIndexChange(-0.5)).toBe("-0.50%");
    expect(formatIndexChange(0)).toBe("0.00%");
  });
});

describe("WatchlistEmptyState", () => {
  it("calls the variant's action on a click anywhere", () => {
    const onLogin = vi.fn();
    const onAddClick = vi.fn();
    const login = render(<WatchlistEmptyState variant="login" onLogin={onLogin} onAddClick={onAddClick} />);
    expect(login.container.textContent).toBe("登录后查看并同步你的自选股点此登录 / 注册👆");
    fireEvent.click(login.container.querySelector(".empty-brand")!);
    expect(onLogin).toHaveBeenCalledTimes(1);
    expect(onAddClick).not.toHaveBeenCalled();
    login.unmount();
    const plain = render(<WatchlistEmptyState onLogin={onLogin} onAddClick={onAddClick} />);
    fireEvent.click(plain.container.querySelector(".empty-state")!);
    expect(onAddClick).toHaveBeenCalledTimes(1);
  });
});

describe("market styles", () => {
  it("read only tokens that the page's style sheet defines", async () => {
    // The test runner hands style sheets to components as empty modules, so read the files themselves.
    const fsModule = "node:fs";
    const { readFileSync } = (await import(/* @vite-ignore */ fsModule)) as { readFileSync(path: string, encoding: "utf8"): string };
    const read = (relative: string) => readFileSync(decodeURIComponent(new URL(relative, import.meta.url).pathname), "utf8");
    const pageCss = read("../assets/styles.css");
    const marketCss = read("./market.css");
    const defined = new Set([...pageCss.matchAll(/(--[a-z0-9-]+)\s*:/g)].map((match) => match[1]));
    const used = [...new Set([...marketCss.matchAll(/var\((--[a-z0-9-]+)/g)].map((match) => match[1]))];
    expect(used).toEqual(expect.arrayContaining(["--text-secondary", "--bg-secondary"]));
    expect(used.filter((token) => !defined.has(token))).toEqual([]);
  });
});
