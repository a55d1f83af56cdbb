// The volume and amount of a live bar. A quote carries the day's totals so
// far, not the bar's: a bar's share is the day's totals now less the totals
// when the bar began, which the view remembers from the quote before.

import type { KlineBar, KlinePeriod } from "../klineLoader";
import { shanghaiDay } from "./barSlots";

/** The day's traded volume and amount as one quote gave them, on that quote's Shanghai day. */
export interface DayTotals {
  day: number;
  volume: number;
  amount: number;
}

export interface TotalsQuote {
  volume?: number | null;
  amount?: number | null;
}

function usable(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0;
}

/** The totals a quote taken at `instant` carries; null without a usable volume. A missing amount counts as none traded. */
export function quoteTotals(quote: TotalsQuote, instant: number): DayTotals | null {
  if (!usable(quote.volume) || !Number.isFinite(instant)) return null;
  return { day: shanghaiDay(instant), volume: quote.volume, amount: usable(quote.amount) ? quote.amount : 0 };
}

/** Whether a value kept with a series is day totals as `quoteTotals` makes them. */
export function isDayTotals(value: unknown): value is DayTotals {
  if (typeof value !== "object" || value === null) return false;
  const { day, volume, amount } = value as Record<string, unknown>;
  return typeof day === "number" && Number.isFinite(day) && usable(volume) && usable(amount);
}

type Field = "volume" | "amount";

/**
 * `bar` after a quote with `totals`, as the new last bar ("append") or the
 * moved last one ("move") of `loaded` (the series before the quote).
 * `before` is what the series has taken in already: the totals of the
 * quote before, or null when this is the first quote since the series loaded.
 *
 * - A day bar is the day: it holds the day's totals.
 * - A new week or month bar starts from the day's totals; one under way
 *   grows by the day's growth since the quote before (all of it on a new
 *   day), and keeps the provider's figures until a second quote tells it.
 * - A new minute starts at the growth since the quote before; the minute
 *   under way grows by it. On the first quote the provider's finished
 *   minutes of the day say what the day held before the bar.
 */
export function withDayTotals(
  bar: KlineBar,
  kind: "move" | "append",
  period: KlinePeriod,
  loaded: readonly KlineBar[],
  totals: DayTotals,
  before: DayTotals | null,
): KlineBar {
  const growth = (field: Field): number | null => {
    if (before === null) return null;
    return before.day === totals.day ? Math.max(0, totals[field] - before[field]) : totals[field];
  };
  const next = { ...bar };
  for (const field of ["volume", "amount"] as const) {
    const grown = growth(field);
    if (period === "day" || (kind === "append" && period !== "minute")) {
      next[field] = totals[field];
    } else if (period !== "minute") {
      if (grown !== null) next[field] = bar[field] + grown;
    } else if (grown !== null) {
      next[field] = kind === "append" ? grown : bar[field] + grown;
    } else {
      const finished = kind === "append" ? loaded : loaded.slice(0, -1);
      const earlier = finished.reduce((sum, candidate) => (shanghaiDay(candidate.ts) === totals.day ? sum + candidate[field] : sum), 0);
      const share = Math.max(0, totals[field] - earlier);
      next[field] = kind === "append" ? share : Math.max(bar[field], share);
    }
  }
  return next;
}
