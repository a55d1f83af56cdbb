// Number texts of the watchlist skins. Each skin writes signs its own way.

import { hasReceivedQuote, type WatchlistStock } from "../watchlist";

/** What a row shows for each number before it has taken any quote. */
export const NO_QUOTE_TEXT = "--";

/** The row's change for the views: its own, or none before its first quote. */
export function shownChange(stock: WatchlistStock): { quoted: boolean; direction: Direction } {
  const quoted = hasReceivedQuote(stock);
  return { quoted, direction: quoted ? directionOf(stock.changePercent) : "flat" };
}

export type Direction = "up" | "down" | "flat";

export function directionOf(changePercent: number): Direction {
  if (changePercent > 0) return "up";
  if (changePercent === 0) return "flat";
  return "down";
}

export function fixed2(value: number): string {
  return Number.isFinite(value) ? value.toFixed(2) : "--";
}

/** "+1.23%" for a rise, "-1.23%" for a fall (the default list and the spreadsheet). */
export function plusSignedPercent(changePercent: number): string {
  return `${changePercent > 0 ? "+" : ""}${fixed2(changePercent)}%`;
}

/** The amount with "+" when the percent rises. */
export function plusSignedAmount(amount: number, changePercent: number): string {
  return `${changePercent > 0 ? "+" : ""}${fixed2(amount)}`;
}

/** "+" for a rise, "-" for a fall, nothing for no change, then the absolute percent. */
export function magnitudePercent(changePercent: number): string {
  const sign = changePercent > 0 ? "+" : changePercent < 0 ? "-" : "";
  return `${sign}${fixed2(Math.abs(changePercent))}%`;
}

/** A row's position from 1, at least two digits. */
export function ordinal(index: number): string {
  return String(index + 1).padStart(2, "0");
}
