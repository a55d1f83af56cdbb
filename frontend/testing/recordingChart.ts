// A stand-in for the chart seam that records what the detail view asks of it
// and serves the view's data loader the way the chart library does.

import type { KlinePeriod } from "../market/klineLoader";
import {
  CANDLE_PANE_ID,
  SUB_PANE_ID,
  X_AXIS_PANE_ID,
  type AreaStyle,
  type CandleChart,
  type ChartBar,
  type ChartDataLoader,
  type IndicatorReading,
  type IndicatorSetup,
  type PixelPoint,
} from "../market/detail/candleChart";

export class RecordingChart implements CandleChart {
  readonly calls: Array<[string, ...unknown[]]> = [];
  loader: ChartDataLoader | null = null;
  readonly indicators = new Map<string, IndicatorSetup>();
  readonly delivered: ChartBar[][] = [];
  readonly pushed: ChartBar[] = [];
  readings: Record<string, IndicatorReading> = {};
  barSpace = 6;
  paneHeights: Record<string, number | null> = { [CANDLE_PANE_ID]: 200, [SUB_PANE_ID]: 80, [X_AXIS_PANE_ID]: 20 };
  plotWidth = 556;
  period: KlinePeriod | null = null;
  interactive = false;
  candleType: { type: string; area?: AreaStyle } | null = null;
  disposed = false;
  private viewListeners = new Set<() => void>();
  private crossListeners = new Set<(index: number | null) => void>();

  private record(op: string, ...args: unknown[]) {
    this.calls.push([op, ...args]);
  }
  callsOf(op: string): unknown[][] {
    return this.calls.filter((call) => call[0] === op).map((call) => call.slice(1));
  }
  indicatorNames(paneId: string): string[] {
    return [...this.indicators.values()].filter((setup) => setup.paneId === paneId).map((setup) => setup.name);
  }
  private load() {
    if (!this.loader || !this.period) return;
    this.loader.getBars({ kind: "init", period: this.period, deliver: (bars) => this.delivered.push(bars) });
  }

  getBarSpace() {
    return this.barSpace;
  }
  setBarSpace(px: number) {
    this.record("setBarSpace", px);
    this.barSpace = px;
  }
  setRightSpace(px: number) {
    this.record("setRightSpace", px);
  }
  setInteractive(enabled: boolean) {
    this.record("setInteractive", enabled);
    this.interactive = enabled;
  }
  setTicker(ticker: string) {
    this.record("setTicker", ticker);
  }
  setDataLoader(loader: ChartDataLoader) {
    this.record("setDataLoader");
    this.loader = loader;
    loader.subscribeBar((bar) => this.pushed.push(bar));
  }
  setCandleType(type: "area" | "candle_solid", area?: AreaStyle) {
    this.record("setCandleType", type, area);
    this.candleType = { type, area };
  }
  setPeriod(period: KlinePeriod) {
    this.record("setPeriod", period);
    this.period = period;
    this.load();
  }
  createIndicator(setup: IndicatorSetup) {
    this.record("createIndicator", setup);
    this.indicators.set(`${setup.paneId}:${setup.name}`, setup);
  }
  removeIndicator(paneId: string, name: string) {
    this.record("removeIndicator", paneId, name);
    this.indicators.delete(`${paneId}:${name}`);
  }
  setValueAxis(paneId: string, gap: { top: number; bottom: number }) {
    this.record("setValueAxis", paneId, gap.top, gap.bottom);
  }
  setPaneHeight(paneId: string, height: number | null, minHeight: number) {
    this.record("setPaneHeight", paneId, height, minHeight);
    if (height !== null) this.paneHeights[paneId] = height;
  }
  getPaneHeight(paneId: string) {
    return this.paneHeights[paneId] ?? null;
  }
  getPlotWidth() {
    return this.plotWidth;
  }
  readIndicator(paneId: string, name: string) {
    return this.indicators.has(`${paneId}:${name}`) ? (this.readings[name] ?? null) : null;
  }
  dataCount() {
    return this.delivered.at(-1)?.length ?? 0;
  }
  toPixels(points: Array<{ timestamp: number; value: number }>, paneId: string): PixelPoint[] {
    this.record("toPixels", paneId, points.length);
    return points.map((point, i) => ({ x: i * 10, y: point.value }));
  }
  onViewChange(listener: () => void) {
    this.viewListeners.add(listener);
    return () => this.viewListeners.delete(listener);
  }
  onCrosshair(listener: (index: number | null) => void) {
    this.crossListeners.add(listener);
    return () => this.crossListeners.delete(listener);
  }
  /** What the library does on a zoom, a scroll or a change of the visible range. */
  emitViewChange() {
    this.viewListeners.forEach((listener) => listener());
  }
  emitCrosshair(index: number | null) {
    this.crossListeners.forEach((listener) => listener(index));
  }
  resize() {
    this.record("resize");
  }
  resetData() {
    this.record("resetData");
    this.load();
  }
  dispose() {
    this.record("dispose");
    this.disposed = true;
  }
}
