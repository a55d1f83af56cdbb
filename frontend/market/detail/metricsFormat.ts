// Number texts of the quote metrics under the detail chart. A number too
// large for its cell is no market data and reads "--", never exponent notation.

/** Above any real price (or index level) in the markets served. */
export const MAX_PRICE = 1e8;
/** Above any day's volume or turnover: one hundred million 亿. */
export const MAX_DAY_TOTAL = 1e16;

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function within(value: unknown, max: number): value is number {
  return finite(value) && Math.abs(value) < max;
}

export function formatPrice(value: unknown): string {
  return within(value, MAX_PRICE) ? value.toFixed(2) : "--";
}

/** Shares in the US; hands of 100 shares in every other market. */
export function formatVolume(value: unknown, market: string): string {
  if (!within(value, MAX_DAY_TOTAL) || value <= 0) return "--";
  const us = market === "us";
  const n = us ? value : value / 100;
  const unit = us ? "股" : "手";
  if (n >= 1e8) return `${(n / 1e8).toFixed(2)}亿${unit}`;
  if (n >= 1e4) return `${(n / 1e4).toFixed(1)}万${unit}`;
  return `${Math.round(n)}${unit}`;
}

export function formatAmount(value: unknown): string {
  if (!within(value, MAX_DAY_TOTAL) || value <= 0) return "--";
  if (value >= 1e8) return `${(value / 1e8).toFixed(2)}亿`;
  if (value >= 1e4) return `${(value / 1e4).toFixed(1)}万`;
  return value.toFixed(0);
}

export function formatTurnover(value: unknown): string {
  return within(value, 1e4) ? `${value.toFixed(2)}%` : "--";
}

export function formatSignedPercent(value: number): string {
  return within(value, 1e4) ? `${value > 0 ? "+" : ""}${value.toFixed(2)}%` : "--";
}
