import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { WatchlistStock } from "../watchlist";
import { QuoteMetricsPanel } from "./QuoteMetricsPanel";

const stock = (fields: Partial<WatchlistStock>): WatchlistStock =>
  ({
    market: "sh",
    symbol: "600519",
    instrumentType: "stock",
    currency: "CNY",
    assetId: "sh:600519",
    code: "600519",
    name: "贵州茅台",
    price: 1688,
    prevClose: 1688,
    changeAmount: 0,
    changePercent: 0,
    open: 1690,
    high: 1700,
    low: 1680,
    volume: 120_000,
    amount: 2.1e8,
    turnoverRate: 0.4,
    pinned: false,
    order: 0,
    quoteLoading: false,
    ...fields,
  }) as WatchlistStock;

afterEach(cleanup);

const values = () => [...document.querySelectorAll(".quote-metric-value")].map((cell) => cell.textContent);

describe("QuoteMetricsPanel", () => {
  it("shows a row's built-in numbers as no market data until it takes a quote", () => {
    const { rerender } = render(<QuoteMetricsPanel stock={stock({ quoteCachedAt: undefined })} />);
    expect(values()).toEqual(["--", "--", "--", "--", "--", "--", "--"]);
    rerender(<QuoteMetricsPanel stock={stock({ quoteCachedAt: "2026-03-02T08:00:00.000Z", prevClose: 1857.14 })} />);
    expect(values()).toEqual(["1690.00", "1700.00", "1680.00", "1857.14", "1200手", "2.10亿", "0.40%"]);
  });

  it("shows a number too large for its cell as no data, never in exponent notation", () => {
    const quoted = { quoteCachedAt: "2026-03-02T08:00:00.000Z" };
    render(<QuoteMetricsPanel stock={stock({ ...quoted, open: 1e300, high: 1e21, prevClose: 1e300, volume: 1e300, amount: 1e300, turnoverRate: 1e300 })} />);
    expect(values()).toEqual(["--", "--", "1680.00", "--", "--", "--", "--"]);
  });
});
