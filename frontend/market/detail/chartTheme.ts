// The chart's palette from the style sheet, with fixed fallbacks.

import type { ChartPalette } from "./candleChart";

const FALLBACKS: Record<keyof ChartPalette, [string, string]> = {
  up: ["--color-up", "#FF5261"],
  down: ["--color-down", "#36B7B5"],
  brand: ["--color-brand", "#FFAA43"],
  textPrimary: ["--text-primary", "#E4E9EE"],
  textSecondary: ["--text-secondary", "#8A8F95"],
  bgSecondary: ["--bg-secondary", "#252525"],
};

export function buildChartTheme(element: Element = document.documentElement): ChartPalette {
  const style = getComputedStyle(element);
  const palette = {} as ChartPalette;
  for (const [key, [variable, fallback]] of Object.entries(FALLBACKS) as Array<[keyof ChartPalette, [string, string]]>) {
    palette[key] = style.getPropertyValue(variable).trim() || fallback;
  }
  return palette;
}

/** A colour at an opacity, for hex colours of six digits; others are returned as they are. */
export function withOpacity(colour: string, opacity: number): string {
  const match = /^#([0-9a-f]{6})$/i.exec(colour.trim());
  if (!match) return colour;
  const n = parseInt(match[1], 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${opacity})`;
}
