// The split of the chart's height between the candle pane and the sub pane.

/** The library's line between two panes. */
const SEPARATOR_PX = 1;

/**
 * Heights of the two panes for a chart element of this height, outside compact
 * mode: the sub pane takes 30 % of what the time axis and the separator leave.
 */
export function subPaneLayout(chartHeight: number, xAxisHeight: number | null): { candle: number; sub: number } {
  const total = Math.max(48, xAxisHeight === null ? chartHeight - 20 : chartHeight - xAxisHeight - SEPARATOR_PX);
  const sub = Math.max(32, Math.floor(total * 0.3));
  return { candle: Math.max(28, total - sub), sub };
}
