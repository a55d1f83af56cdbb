// The open detail of an index as the demo market moves on: the header is the
// strip's from the first frame and its cells follow the index's own quote at
// every refresh the strip publishes, through the real strip and the real
// gateway (its quote copies included). The detail names the index, never the
// Shenzhen stock of the same six digits.

import { cleanup, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseLegacyStockCode, toAssetId, type AssetKey } from "../market/assets";
import type { MarketGateway } from "../market/gateway";
import { forgetIndexMemory } from "../market/indices";
import type { AssetQuote } from "../market/quoteTypes";
import { flush, quoteOf } from "../market/testSupport";
import { setupUser } from "../shell/testing/user";
import { fakeAuth, fakeWatchlist, row } from "./testing/fakeViews";
import { renderApp, useAppFakeTimers } from "./testing/renderApp";
import type { StockDetailProps } from "./viewContracts";

// The market as the one quote source behind the real gateway answers it, by asset id.
const market = vi.hoisted(() => ({ quotes: new Map<string, unknown>(), asked: 0, gateway: null as unknown as MarketGateway, fresh: null as unknown as () => MarketGateway }));
const tracked = vi.hoisted(() => [] as Array<[string, Record<string, unknown>]>);

vi.mock("../market/gateway", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../market/gateway")>();
  const { toAssetId: idOf } = await import("../market/assets");
  const source = {
    name: "eastmoney-native",
    capabilities: { markets: ["sh", "sz", "bj"], quote: true, maxBatchSize: 50 },
    fetchAssetQuotes: async (assets: readonly AssetKey[]) => {
      market.asked += 1;
      return assets.map((asset) => market.quotes.get(idOf(asset))).filter(Boolean);
    },
  };
  // A fresh gateway for each test (its spacing and copies with it), the page's one meanwhile.
  market.fresh = () => actual.createMarketGateway({ quoteSources: [source as never] });
  const marketGateway: MarketGateway = {
    fetchQuotes: (assets, options) => market.gateway.fetchQuotes(assets, options),
    searchStocks: (query, options) => market.gateway.searchStocks(query, options),
  };
  return { ...actual, marketGateway };
});
vi.mock("./views", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./views")>();
  const { viewOverrides } = await import("./testing/fakeViews");
  const { QuoteMetricsPanel } = await import("../market/detail/QuoteMetricsPanel");
  const { hasReceivedQuote } = await import("../market/watchlist");
  // The detail's header and its real quote cells; the chart is the detail's own tests'.
  const StockDetail = ({ stock, marketOverride, onAskAi }: StockDetailProps) => (
    <section data-testid="stock-detail" data-asset={stock.assetId} data-market={stock.market} data-override={marketOverride ?? ""}>
      <span className="stock-detail-price">{hasReceivedQuote(stock) ? stock.price.toFixed(2) : "--"}</span>
      <span className="stock-detail-change">{stock.changePercent.toFixed(2)}</span>
      <button type="button" onClick={() => onAskAi(`${stock.name}(${stock.code}) 相似走势`)}>
        问 AI
      </button>
      <QuoteMetricsPanel stock={stock} />
    </section>
  );
  const trackEvent = (event: string, props: Record<string, unknown>) => void tracked.push([event, props]);
  return { ...actual, ...viewOverrides, StockDetail, trackEvent, MarketStatusBar: actual.MarketStatusBar };
});

const SHANGHAI = parseLegacyStockCode("000001", "sh")!;
const STAR = parseLegacyStockCode("000688", "sh")!;
const INDICES = ["sh:000001", "sz:399001", "sz:399006", "sh:000688", "bj:899050"].map((id) => {
  const [m, code] = id.split(":");
  return parseLegacyStockCode(code, m as "sh" | "sz" | "bj")!;
});

/** The index's quote at one moment of the day: price, change and its range so far. */
function indexQuote(asset: AssetKey, fields: Partial<AssetQuote>): AssetQuote {
  return quoteOf(asset, { preClose: 2900.21, change: 0, turnoverRate: null, ...fields });
}

function standAt(quotes: AssetQuote[]) {
  for (const asset of INDICES) market.quotes.set(toAssetId(asset), indexQuote(asset, { price: 1000, changePercent: 0.1 }));
  for (const quote of quotes) market.quotes.set(toAssetId(quote), quote);
}

const MORNING = indexQuote(SHANGHAI, { price: 2895.33, changePercent: -0.17, open: 2901.1, high: 2903.4, low: 2889.53, volume: 1.2e9, amount: 1.3e11 });
// Later the price falls below the morning's low: the low and the volume follow.
const NOON = indexQuote(SHANGHAI, { price: 2876.07, changePercent: -0.84, open: 2901.1, high: 2903.4, low: 2874.9, volume: 2.5e9, amount: 2.7e11 });

function cells(): Record<string, string> {
  const detail = screen.getByTestId("stock-detail");
  const out: Record<string, string> = {};
  for (const cell of detail.querySelectorAll(".quote-metric")) {
    out[cell.querySelector(".quote-metric-label")!.textContent!] = cell.querySelector(".quote-metric-value")!.textContent!;
  }
  return out;
}

function header(): [string, string] {
  const detail = screen.getByTestId("stock-detail");
  return [detail.querySelector(".stock-detail-price")!.textContent!, detail.querySelector(".stock-detail-change")!.textContent!];
}

// The gateway lets the strip fetch every 30 s, on the page's monotonic clock:
// a little more than that of fake time.
const NEXT_FETCH_MS = 34_000;

const strip = (label: string) => screen.getByRole("button", { name: new RegExp(`^${label}`) });

beforeEach(() => {
  useAppFakeTimers();
  // Wednesday 09:40 in Shanghai: the strip polls every 3 s.
  vi.setSystemTime(new Date("2024-07-03T09:40:00+08:00"));
  localStorage.clear();
  forgetIndexMemory();
  market.quotes.clear();
  market.asked = 0;
  market.gateway = market.fresh();
  tracked.length = 0;
  fakeAuth.reset();
  fakeWatchlist.rows = [row("000001", "平安银行")];
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the detail of an index kept open while the market moves", () => {
  it("shows the strip's figures at once and cells that follow each refresh", async () => {
    standAt([MORNING]);
    fakeAuth.signIn();
    await renderApp();
    await flush();
    expect(strip("上").textContent).toBe("上-0.17%");
    const user = setupUser();
    await user.click(strip("上"));
    await flush(200);
    expect(header()).toEqual(["2895.33", "-0.17"]);
    expect(cells()).toMatchObject({ 今开: "2901.10", 最高: "2903.40", 最低: "2889.53", 昨收: "2900.21", 成交量: "1200.0万手", 成交额: "1300.00亿" });

    // The index falls under the morning's low; the strip's next fetch brings it.
    standAt([NOON]);
    const asked = market.asked;
    await flush(NEXT_FETCH_MS);
    expect(market.asked).toBeGreaterThan(asked);
    expect(strip("上").textContent).toBe("上-0.84%");
    expect(header()).toEqual(["2876.07", "-0.84"]);
    expect(cells()).toMatchObject({ 最高: "2903.40", 最低: "2874.90", 成交量: "2500.0万手", 成交额: "2700.00亿" });
    const price = Number(header()[0]);
    expect(Number(cells()["最低"])).toBeLessThanOrEqual(price);
    expect(Number(cells()["最高"])).toBeGreaterThanOrEqual(price);
  });

  it("opens on the strip's figures when no copy of the index's quote is at hand", async () => {
    // The strip shows 科创50 from its stored list; no quote of it has come yet.
    localStorage.setItem(
      "tavelund_market_indices_v1",
      JSON.stringify([{ label: "科", code: "000688", name: "科创50", price: 701.03, changePercent: 0.42, priority: 4 }]),
    );
    fakeAuth.signIn();
    await renderApp();
    const user = setupUser();
    await user.click(strip("科"));
    await flush(200);
    expect(header()).toEqual(["701.03", "0.42"]);
    expect(cells()).toMatchObject({ 今开: "--", 最高: "--", 最低: "--", 成交量: "--", 成交额: "--" });

    // The strip's first fetch brings the index's quote: the cells fill in.
    standAt([indexQuote(STAR, { price: 701.5, changePercent: 0.49, open: 699.2, high: 702.8, low: 698.1, volume: 4.2e7, amount: 1.1e10 })]);
    await flush(NEXT_FETCH_MS);
    expect(header()).toEqual(["701.50", "0.49"]);
    expect(cells()).toMatchObject({ 今开: "699.20", 最高: "702.80", 最低: "698.10" });
  });

  it("names the index, not the Shenzhen stock of the same digits, in what it sends on", async () => {
    standAt([MORNING]);
    fakeAuth.signIn();
    await renderApp();
    await flush();
    const user = setupUser();
    await user.click(strip("上"));
    await flush(200);
    const detail = screen.getByTestId("stock-detail");
    expect([detail.dataset.asset, detail.dataset.market, detail.dataset.override]).toEqual([toAssetId(SHANGHAI), "sh", "sh"]);
    expect(tracked.filter(([event]) => event === "stock_detail_open")).toEqual([
      ["stock_detail_open", { code: "000001", market: "sh", source: "status_bar_index" }],
    ]);
    await user.click(within(detail).getByText("问 AI"));
    await flush(200);
    expect(screen.getByTestId("ai-panel").dataset.prefill).toBe("上证指数(000001) 相似走势");
  });
});
