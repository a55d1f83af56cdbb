// The detail chart's indicators, their parameters and their legends.

import type { IndicatorReading } from "./candleChart";

export const MAIN_INDICATORS = ["MA", "BOLL"] as const;
export const SUB_INDICATORS = ["VOL", "MACD", "KDJ", "RSI"] as const;
export type MainIndicator = (typeof MAIN_INDICATORS)[number];
export type SubIndicator = (typeof SUB_INDICATORS)[number];

export const INDICATOR_PARAMS: Readonly<Record<MainIndicator | SubIndicator, readonly number[]>> = Object.freeze({
  MA: [5, 10, 20, 60],
  BOLL: [20, 2],
  VOL: [5, 10],
  MACD: [12, 26, 9],
  KDJ: [9, 3, 3],
  RSI: [6, 12, 24],
});

export interface LegendLine {
  label: string;
  value: string;
}

export interface SubLegend {
  title: string;
  lines: LegendLine[];
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** Decimals of each sub indicator's values on its axis, as in its legend; volumes are whole. */
export const SUB_DECIMALS: Readonly<Record<SubIndicator, number>> = Object.freeze({ VOL: 0, MACD: 2, KDJ: 2, RSI: 2 });

/** A volume in the legend's units: 亿 from 10^8, 万 from 10^4, else as other values. */
export function volumeText(value: number): string {
  const magnitude = Math.abs(value);
  if (magnitude >= 1e8) return `${(value / 1e8).toFixed(1)}亿`;
  if (magnitude >= 1e4) return `${(value / 1e4).toFixed(1)}万`;
  return plainText(value);
}

function plainText(value: number): string {
  return Math.abs(value) >= 1000 ? value.toFixed(0) : value.toFixed(2);
}

export function formatIndicatorValue(value: unknown, indicator: SubIndicator): string {
  if (!finite(value)) return "--";
  return indicator === "VOL" ? volumeText(value) : plainText(value);
}

// The row keys the library's built-in indicators write their values under.
function legendKeys(indicator: SubIndicator, params: readonly number[]): Array<[string, string]> {
  switch (indicator) {
    case "VOL":
      return [
        ["量", "volume"],
        [`MA ${params[0]}`, "ma1"],
        [`MA ${params[1]}`, "ma2"],
      ];
    case "MACD":
      return [
        ["DIF", "dif"],
        ["DEA", "dea"],
        ["MACD", "macd"],
      ];
    case "KDJ":
      return [
        ["K", "k"],
        ["D", "d"],
        ["J", "j"],
      ];
    case "RSI":
      return params.slice(0, 3).map((param, i) => [`R ${param}`, `rsi${i + 1}`]);
  }
}

/** The values of the bar under the crosshair, or of the last bar when there is none or it lies beyond the data. */
function rowAt(reading: IndicatorReading | null, dataIndex: number | null): Record<string, number | null | undefined> | undefined {
  const rows = reading?.rows ?? [];
  const last = rows.length - 1;
  const index = dataIndex === null || dataIndex > last ? last : Math.max(0, dataIndex);
  return index >= 0 ? rows[index] : undefined;
}

function paramsOf(reading: IndicatorReading | null, indicator: MainIndicator | SubIndicator): number[] {
  return reading && reading.params.length > 0 ? reading.params : [...INDICATOR_PARAMS[indicator]];
}

const PRICE = new Intl.NumberFormat("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** The main indicator's values for a crosshair index, one per line of the chart, in the lines' order. */
export function buildMainLegend(indicator: MainIndicator, reading: IndicatorReading | null, dataIndex: number | null): LegendLine[] {
  const row = rowAt(reading, dataIndex);
  const keys: Array<[string, string]> =
    indicator === "MA"
      ? paramsOf(reading, indicator).map((param, i) => [`MA${param}`, `ma${i + 1}`])
      : [
          ["UP", "up"],
          ["MID", "mid"],
          ["DN", "dn"],
        ];
  return keys.map(([label, key]) => {
    const value = row?.[key];
    return { label, value: finite(value) ? PRICE.format(value) : "--" };
  });
}

/** The legend of the sub indicator for a crosshair index (or the last bar when there is none). */
export function buildSubLegend(indicator: SubIndicator, reading: IndicatorReading | null, dataIndex: number | null): SubLegend {
  const params = paramsOf(reading, indicator);
  const row = rowAt(reading, dataIndex);
  return {
    title: `${indicator}(${params.join(",")})`,
    lines: legendKeys(indicator, params).map(([label, key]) => ({ label, value: formatIndicatorValue(row?.[key], indicator) })),
  };
}
