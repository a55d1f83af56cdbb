// The one seam between the detail view and the chart library: the few
// operations the view needs, in its own terms. The view's logic is tested
// against a recording stand-in of this interface; the library only draws.

import type { KlinePeriod } from "../klineLoader";

export const CANDLE_PANE_ID = "candle_pane";
export const SUB_PANE_ID = "stock_detail_indicator_pane";
/** The time axis along the bottom; its height is a pane height like the others. */
export const X_AXIS_PANE_ID = "x_axis_pane";

export interface ChartBar {
  timestamp: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
  turnover: number;
}

export interface BarsRequest {
  /** "init" for the series itself; "more" when the chart asks for older or newer data. */
  kind: "init" | "more";
  period: KlinePeriod;
  deliver: (bars: ChartBar[]) => void;
}

export interface ChartDataLoader {
  getBars(request: BarsRequest): void;
  subscribeBar(push: (bar: ChartBar) => void): void;
  unsubscribeBar(): void;
}

export interface ChartPalette {
  up: string;
  down: string;
  brand: string;
  textPrimary: string;
  textSecondary: string;
  bgSecondary: string;
}

export interface AreaStyle {
  lineColor: string;
  /** Gradient stops from the line down, top first. */
  gradient: Array<{ offset: number; color: string }>;
}

export interface IndicatorSetup {
  name: string;
  paneId: string;
  params: number[];
  /** Stacked over the candles (main-chart indicators). */
  stacked: boolean;
  /** The library's own tooltip for the indicator. */
  tooltip: boolean;
  /** Decimals of its values on the value axis; price and volume indicators follow the ticker's. */
  precision?: number;
}

export interface IndicatorReading {
  params: number[];
  rows: Array<Record<string, number | null | undefined>>;
}

export interface PixelPoint {
  x?: number;
  y?: number;
}

export interface CandleChart {
  getBarSpace(): number;
  setBarSpace(px: number): void;
  setRightSpace(px: number): void;
  setInteractive(enabled: boolean): void;
  setTicker(ticker: string): void;
  setDataLoader(loader: ChartDataLoader): void;
  setCandleType(type: "area" | "candle_solid", area?: AreaStyle): void;
  /** Sets the period; the chart drops its data and asks the loader again. */
  setPeriod(period: KlinePeriod): void;
  createIndicator(setup: IndicatorSetup): void;
  removeIndicator(paneId: string, name: string): void;
  /** A pane's value axis: its gaps above and below the values; it draws no values while the chart holds no bars. */
  setValueAxis(paneId: string, gap: { top: number; bottom: number }): void;
  setPaneHeight(paneId: string, height: number | null, minHeight: number): void;
  getPaneHeight(paneId: string): number | null;
  /** The width the bars are laid out in: the candle pane's plot, beside its price axis, as last laid out. */
  getPlotWidth(): number;
  readIndicator(paneId: string, name: string): IndicatorReading | null;
  dataCount(): number;
  /** Data points (timestamp, value) to pixels on a pane, absolute coordinates. */
  toPixels(points: Array<{ timestamp: number; value: number }>, paneId: string): PixelPoint[];
  /** Zoom, scroll and visible-range changes. */
  onViewChange(listener: () => void): () => void;
  /** The data index under the crosshair, or null when there is none. */
  onCrosshair(listener: (dataIndex: number | null) => void): () => void;
  resize(): void;
  resetData(): void;
  dispose(): void;
}

export type CandleChartFactory = (element: HTMLElement, palette: ChartPalette) => CandleChart;
