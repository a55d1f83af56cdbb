// Number texts of the quote metrics under the detail chart.

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function formatPrice(value: unknown): string {
  return finite(value) ? value.toFixed(2) : "--";
}

/** Shares in the US; hands of 100 shares in every other market. */
export function formatVolume(value: unknown, market: string): string {
  if (!finite(value) || value <= 0) return "--";
  const us = market === "us";
  const n = us ? value : value / 100;
  const unit = us ? "股" : "手";
  if (n >= 1e8) return `${(n / 1e8).toFixed(2)}亿${unit}`;
  if (n >= 1e4) return `${(n / 1e4).toFixed(1)}万${unit}`;
  return `${Math.round(n)}${unit}`;
}

export function formatAmount(value: unknown): string {
  if (!finite(value) || value <= 0) return "--";
  if (value >= 1e8) return `${(value / 1e8).toFixed(2)}亿`;
  if (value >= 1e4) return `${(value / 1e4).toFixed(1)}万`;
  return value.toFixed(0);
}

export function formatTurnover(value: unknown): string {
  return finite(value) ? `${value.toFixed(2)}%` : "--";
}

export function formatSignedPercent(value: number): string {
  return `${value > 0 ? "+" : ""}${Number.isFinite(value) ? value.toFixed(2) : "--"}%`;
}
