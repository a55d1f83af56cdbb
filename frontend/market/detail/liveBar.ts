// The last bar of a loaded series moved by a live quote.

import type { KlineBar, KlinePeriod } from "../klineLoader";

export interface LiveQuote {
  price: number;
  high?: number | null;
  low?: number | null;
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** The replaced last bar, or null when the quote cannot move it. */
export function applyLivePrice(last: KlineBar | undefined, quote: LiveQuote, period: KlinePeriod): KlineBar | null {
  if (!last || !finite(quote.price) || quote.price <= 0) return null;
  const price = quote.price;
  const rowHigh = period === "minute" || !finite(quote.high) ? price : quote.high;
  const rowLow = period === "minute" || !finite(quote.low) ? price : quote.low;
  return {
    ...last,
    close: price,
    high: Math.max(last.high, price, rowHigh),
    low: Math.min(last.low, price, rowLow),
  };
}

/** Bar width and right space so a full session of 242 one-minute bars fills the chart. */
export function minuteFit(chartWidth: number, barCount: number): { barSpace: number; rightSpace: number } {
  const barSpace = Math.max(1, chartWidth / 242);
  return { barSpace, rightSpace: Math.max(0, chartWidth - barCount * barSpace) };
}
