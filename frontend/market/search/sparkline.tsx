// The tiny closing-price curve of a search result, and where its points come from.

import { loadKline as pageLoadKline, type LoadKline } from "../klineLoader";
import type { AssetKey } from "../assets";

export const SPARKLINE_WIDTH = 64;
export const SPARKLINE_HEIGHT = 24;
export const SPARKLINE_DAY_BARS = 30;
export const SPARKLINE_UP = "#FF5261";
export const SPARKLINE_DOWN = "#36B7B5";

function finiteCloses(bars: ReadonlyArray<{ close: number }>): number[] {
  return bars.map((bar) => bar.close).filter((close) => typeof close === "number" && Number.isFinite(close));
}

/** Minute closes, else the last 30 day closes; nothing with fewer than two. */
export async function loadSparkline(asset: AssetKey, isCurrent: () => boolean, loadKline: LoadKline = pageLoadKline): Promise<number[] | null> {
  if (!isCurrent()) return null;
  try {
    const closes = finiteCloses(await loadKline(asset, "minute"));
    if (closes.length >= 2) return closes;
  } catch {
    // A refused minute series falls back to the day series.
  }
  if (!isCurrent()) return null;
  try {
    const bars = await loadKline(asset, "day");
    const closes = finiteCloses(bars.slice(-SPARKLINE_DAY_BARS));
    return closes.length >= 2 ? closes : null;
  } catch {
    return null;
  }
}

export function sparklinePoints(points: readonly number[]): string {
  const n = points.length;
  const min = Math.min(...points);
  const max = Math.max(...points);
  return points
    .map((value, i) => {
      const x = (i / (n - 1)) * SPARKLINE_WIDTH;
      const y = max === min ? SPARKLINE_HEIGHT / 2 : SPARKLINE_HEIGHT - ((value - min) / (max - min)) * SPARKLINE_HEIGHT;
      return `${x},${y}`;
    })
    .join(" ");
}

export function Sparkline({ points, up }: { points: readonly number[]; up: boolean }) {
  if (points.length < 2) return null;
  return (
    <svg
      className="search-result-sparkline-svg"
      width={SPARKLINE_WIDTH}
      height={SPARKLINE_HEIGHT}
      viewBox={`0 0 ${SPARKLINE_WIDTH} ${SPARKLINE_HEIGHT}`}
      preserveAspectRatio="none"
      aria-hidden="true"
    >
      <polyline points={sparklinePoints(points)} fill="none" stroke={up ? SPARKLINE_UP : SPARKLINE_DOWN} strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
    </svg>
  );
}
