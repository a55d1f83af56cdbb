// Finds the earlier stretch of a series whose normalised shape is closest to
// the latest stretch. Pure: bars in, match (or null) out.

import type { KlinePeriod } from "../klineLoader";

export type SimilarPeriod = Exclude<KlinePeriod, "minute">;

export const SIMILAR_WINDOW_BARS: Readonly<Record<SimilarPeriod, number>> = Object.freeze({ day: 20, week: 16, month: 12 });
export const SIMILAR_MIN_WINDOW = 8;
export const SLOPE_WEIGHT = 0.35;

export interface OverlayPoint {
  timestamp: number;
  value: number;
}

export interface SimilarHistoryMatch {
  sourceStartTs: number;
  sourceEndTs: number;
  currentStartTs: number;
  currentEndTs: number;
  overlayPoints: OverlayPoint[];
}

interface ClosingBar {
  ts: number;
  close: number;
}

function curveOf(bars: readonly ClosingBar[]): number[] {
  const first = bars[0]?.close;
  if (!(first > 0)) return [];
  return bars.map((bar) => bar.close / first - 1);
}

function distance(a: readonly number[], b: readonly number[]): number {
  if (a.length !== b.length || a.length === 0) return Number.POSITIVE_INFINITY;
  let sum = 0;
  for (let i = 0; i < a.length; i += 1) {
    const slopeA = i === 0 ? 0 : a[i] - a[i - 1];
    const slopeB = i === 0 ? 0 : b[i] - b[i - 1];
    sum += (a[i] - b[i]) ** 2 + SLOPE_WEIGHT * (slopeA - slopeB) ** 2;
  }
  return sum / a.length;
}

export function findSimilarHistory(bars: readonly ClosingBar[], windowLength: number): SimilarHistoryMatch | null {
  const usable = bars
    .filter((bar) => Number.isFinite(bar.ts) && bar.ts > 0 && Number.isFinite(bar.close) && bar.close > 0)
    .slice()
    .sort((a, b) => a.ts - b.ts);
  const n = usable.length;
  const length = Math.min(Math.max(SIMILAR_MIN_WINDOW, Math.floor(windowLength)), Math.floor(n / 2));
  if (!(length >= SIMILAR_MIN_WINDOW) || n < 2 * length) return null;

  const latest = usable.slice(n - length);
  const latestCurve = curveOf(latest);
  let best: number[] | null = null;
  let bestStart = -1;
  let bestDistance = Number.POSITIVE_INFINITY;
  for (let start = 0; start <= n - 2 * length; start += 1) {
    const curve = curveOf(usable.slice(start, start + length));
    const d = distance(latestCurve, curve);
    if (d < bestDistance) {
      bestDistance = d;
      best = curve;
      bestStart = start;
    }
  }
  if (best === null || best.length !== length) return null;
  const base = latest[0].close;
  const curve = best;
  return {
    sourceStartTs: usable[bestStart].ts,
    sourceEndTs: usable[bestStart + length - 1].ts,
    currentStartTs: latest[0].ts,
    currentEndTs: latest[length - 1].ts,
    overlayPoints: latest.map((bar, i) => ({ timestamp: bar.ts, value: base * (1 + curve[i]) })),
  };
}

/** The calendar date of an instant in China time, YYYY-MM-DD. */
export function chinaDateText(ms: number): string {
  return new Date(ms + 8 * 3_600_000).toISOString().slice(0, 10);
}

export const PERIOD_LONG_LABELS: Readonly<Record<KlinePeriod, string>> = Object.freeze({
  minute: "分时",
  day: "日K",
  week: "周K",
  month: "月K",
});

const NAME_PREFIX = /^[^:：]*[:：]/;

/** An announcement title without a leading "name:" prefix of the stock's own name. */
export function stripNamePrefix(title: string, name: string): string {
  const trimmed = title.trim();
  const match = NAME_PREFIX.exec(trimmed);
  if (match && name && match[0].slice(0, -1).trim() === name.trim()) return trimmed.slice(match[0].length).trim();
  return trimmed;
}
