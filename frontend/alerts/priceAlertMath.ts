// Price arithmetic of the alert editor. Prices compare and round in units of
// 0.0001, so a typed 9.99995 is the same price as 10.

export const PRICE_SCALE = 10000;
export const SLIDER_MIN_PERCENT = -20;
export const SLIDER_MAX_PERCENT = 20;
export const SLIDER_STEP_PERCENT = 0.1;
export const PRESET_PERCENTS = [-10, -7, -5, 5, 7, 10] as const;

export type AlertDirection = "above" | "below";

/** Half away from zero, as the rest of the system rounds. */
function roundHalfAway(value: number): number {
  return Math.sign(value) * Math.round(Math.abs(value));
}

export function toPriceUnits(price: number): number {
  // Scale through the decimal text so 9.99995 * 10000 is not 99999.4999….
  const text = String(price);
  const scaled = /e/i.test(text) ? price * PRICE_SCALE : Number(`${text}e4`);
  return roundHalfAway(scaled);
}

export function normalizeTargetPrice(price: number): number {
  return Math.max(1, toPriceUnits(price)) / PRICE_SCALE;
}

export function formatTargetPrice(price: number): string {
  const [whole, fraction = ""] = normalizeTargetPrice(price).toFixed(4).split(".");
  return `${whole}.${fraction.replace(/0+$/, "").padEnd(2, "0")}`;
}

const PERCENT_INPUT = /^([+-]?[0-9.]+)\s*%$/;

/** What the target field keeps of a typed text: what a price or a percentage is written with. */
export function keepTargetInput(text: string): string {
  return text.replace(/[^0-9.+\-%\s]/g, "");
}

export function parseTargetInput(text: string, current: number | null): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const percent = PERCENT_INPUT.exec(trimmed);
  if (percent) {
    const n = Number(percent[1]);
    if (current === null || !Number.isFinite(n)) return null;
    return current * (1 + n / 100);
  }
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

export function snapPercent(value: number): number {
  if (Math.abs(value) < 0.05) return 0;
  return Number((roundHalfAway(value * 10) / 10).toFixed(1));
}

export function formatPercent(value: number): string {
  const v = Math.abs(value) < 0.05 ? 0 : value;
  return `${v > 0 ? "+" : ""}${v.toFixed(1)}%`;
}

export function directionWord(condition: string): string {
  return condition === "above" ? "涨到" : "跌到";
}

export function directionOf(target: number | null, current: number | null): AlertDirection | null {
  if (target === null || current === null) return null;
  const t = toPriceUnits(target);
  const c = toPriceUnits(current);
  if (t > c) return "above";
  if (t < c) return "below";
  return null;
}

export function presetTarget(current: number, percent: number): number {
  return normalizeTargetPrice(current * (1 + percent / 100));
}
