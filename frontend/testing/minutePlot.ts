// What the real chart library does with the minute chart's bars: where it
// lays each one out, against the candle pane's plot it drew them in.

import { expect } from "vitest";
import type { KlineBar } from "../market/klineLoader";
import { CANDLE_PANE_ID, type CandleChart, type CandleChartFactory } from "../market/detail/candleChart";
import { createKlineChart } from "../market/detail/klineChartAdapter";

/** The library's own chart behind the view, kept for the test to ask it. */
export function keptChart(): { factory: CandleChartFactory; chart: () => CandleChart } {
  let made: CandleChart | null = null;
  return {
    factory: (element, palette) => (made = createKlineChart(element, palette)),
    chart: () => made!,
  };
}

/** The candle pane's plot, left of its price axis, from the library's own layout (jsdom lays nothing out). */
export function candlePlot(): { left: number; width: number } {
  const plot = document.querySelector(".stock-detail-chart > div")!.children[0].children[0] as HTMLElement;
  return { left: Number.parseFloat(plot.style.left), width: Number.parseFloat(plot.style.width) };
}

/**
 * Every bar the chart holds lies in the plot, the first at its left edge; a
 * full session of 242 bars reaches its right edge too.
 */
export function expectEveryBarDrawnFromTheLeft(chart: CandleChart, bars: readonly KlineBar[]): void {
  const plot = candlePlot();
  const slot = plot.width / 242;
  const xs = chart.toPixels(bars.map((bar) => ({ timestamp: bar.ts, value: bar.close })), CANDLE_PANE_ID).map((point) => point.x ?? Number.NaN);
  const drawn = xs.filter((x) => x >= plot.left && x <= plot.left + plot.width);
  expect({ held: bars.length, drawn: drawn.length }, `bars at ${xs.join(" ")} in a plot of ${plot.width} px`).toEqual({ held: bars.length, drawn: bars.length });
  expect(xs[0] - plot.left, "the first bar's place from the plot's left edge").toBeLessThanOrEqual(slot);
  if (bars.length === 242) expect(plot.left + plot.width - xs[241], "the last bar's place from the right edge").toBeLessThanOrEqual(slot);
}
