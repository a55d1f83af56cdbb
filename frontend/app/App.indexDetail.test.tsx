// The open detail of an index follows the index strip as a poll moves it,
// while the poll renders the strip and the detail only, never the app root.

import { act, cleanup, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseLegacyStockCode } from "../market/assets";
import { forgetIndexMemory } from "../market/indices";
import type { AssetQuote } from "../market/quoteTypes";
import { quoteOf } from "../market/testSupport";
import { writeTtlCache } from "../market/ttlCache";
import { setupUser } from "../shell/testing/user";
import { fakeAuth, fakeWatchlist, row, trayCalls } from "./testing/fakeViews";
import { renderApp, useAppFakeTimers } from "./testing/renderApp";

// The real strip, fetching from a gateway the test answers.
const strip = vi.hoisted(() => ({ quotes: [] as unknown[] }));
vi.mock("../market/gateway", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../market/gateway")>();
  return { ...actual, marketGateway: { ...actual.marketGateway, fetchQuotes: async () => strip.quotes } };
});
vi.mock("./views", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./views")>();
  const { viewOverrides } = await import("./testing/fakeViews");
  return { ...actual, ...viewOverrides, MarketStatusBar: actual.MarketStatusBar };
});

const SHANGHAI = parseLegacyStockCode("000001", "sh")!;

function shanghaiAt(price: number, changePercent: number): AssetQuote {
  return quoteOf(SHANGHAI, { price, changePercent, preClose: 2900.21, quoteTime: "2024-07-03T02:00:00.000Z" });
}

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  useAppFakeTimers();
  // Wednesday 10:00 in Shanghai: the strip polls every 3 s.
  vi.setSystemTime(new Date("2024-07-03T10:00:00+08:00"));
  localStorage.clear();
  forgetIndexMemory();
  fakeAuth.reset();
  fakeWatchlist.rows = [row("600519", "贵州茅台")];
  trayCalls.length = 0;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the detail of an index", () => {
  it("follows the strip's entry as a poll moves it, and the poll does not render the app root", async () => {
    strip.quotes = [shanghaiAt(2887.45, -0.44)];
    // The index's own quote, as the gateway keeps a copy of it.
    writeTtlCache("cache:quote:sh:000001", shanghaiAt(2887.45, -0.44), 86_400_000);
    fakeAuth.signIn();
    await renderApp();
    await flush();
    const user = setupUser();
    await user.click(screen.getByRole("button", { name: /^上/ }));
    await flush(200);
    const header = () => {
      const detail = screen.getByTestId("stock-detail");
      return [detail.textContent?.includes("上证指数"), detail.dataset.index, detail.dataset.market, detail.dataset.price, detail.dataset.change];
    };
    expect(header()).toEqual([true, "yes", "sh", "2887.45", "-0.44"]);

    const rootRenders = trayCalls.length;
    strip.quotes = [shanghaiAt(2888.32, -0.41)];
    await flush(3_000);
    expect(screen.getByRole("button", { name: /^上/ }).textContent).toBe("上-0.41%");
    expect(header()).toEqual([true, "yes", "sh", "2888.32", "-0.41"]);
    expect(trayCalls.length, "renders of the app root").toBe(rootRenders);
  });
});
