// The last bar of a loaded series moved by a live quote.

import type { KlineBar, KlinePeriod } from "../klineLoader";
import { barSlot, dayOfMinuteSlot, newBarStamp, quoteSlot } from "./barSlots";

export interface LiveQuote {
  price: number;
  open?: number | null;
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

/**
 * What a live quote taken at `instant` does to a loaded series:
 * - "move": it belongs to the last bar's slot, which it moves;
 * - "append": it starts the next bar, in its own slot;
 * - "reload": the minute chart lacks the slots before the quote's (minutes
 *   without a quote, or a new trading day), which only the provider has;
 *   `fromDay` is the quote's Shanghai day, before which no bar is today's;
 * - "none": no usable price, no bars, or a quote of an earlier slot than the
 *   last bar's (the clock was set back).
 */
export type LiveStep =
  | { kind: "none" }
  | { kind: "move"; bar: KlineBar }
  | { kind: "append"; bar: KlineBar }
  | { kind: "reload"; fromDay: number };

export function liveStep(bars: readonly KlineBar[], quote: LiveQuote, instant: number, period: KlinePeriod): LiveStep {
  const last = bars[bars.length - 1];
  if (!last || !finite(quote.price) || quote.price <= 0) return { kind: "none" };
  const lastSlot = barSlot(last.ts, period);
  const slot = quoteSlot(instant, period);
  if (lastSlot === null || slot === null || slot < lastSlot) return { kind: "none" };
  if (slot === lastSlot) {
    const moved = applyLivePrice(last, quote, period);
    return moved ? { kind: "move", bar: moved } : { kind: "none" };
  }
  if (period === "minute" && (slot !== lastSlot + 1 || dayOfMinuteSlot(slot) !== dayOfMinuteSlot(lastSlot))) {
    return { kind: "reload", fromDay: dayOfMinuteSlot(slot) };
  }
  return { kind: "append", bar: openingBar(quote, period, newBarStamp(instant, period, last.ts)) };
}

/**
 * The first state of a new bar. A minute opens at the price; a day, week or
 * month opens on the day's open and spans the day's range so far. Its volume
 * and amount are the view's to fill from the day's totals (liveVolume).
 */
function openingBar(quote: LiveQuote, period: KlinePeriod, ts: number): KlineBar {
  const price = quote.price;
  if (period === "minute") return { ts, open: price, high: price, low: price, close: price, volume: 0, amount: 0 };
  const open = finite(quote.open) && quote.open > 0 ? quote.open : price;
  const high = finite(quote.high) && quote.high > 0 ? quote.high : price;
  const low = finite(quote.low) && quote.low > 0 ? quote.low : price;
  return { ts, open, high: Math.max(open, high, price), low: Math.min(open, low, price), close: price, volume: 0, amount: 0 };
}

/** Bar width and right space so a full session of 242 one-minute bars fills the chart. */
export function minuteFit(chartWidth: number, barCount: number): { barSpace: number; rightSpace: number } {
  const barSpace = Math.max(1, chartWidth / 242);
  return { barSpace, rightSpace: Math.max(0, chartWidth - barCount * barSpace) };
}
