// How the ETF panel writes its numbers.

import type { EtfFees } from "./etfFundamentals";

const EMPTY = "--";

/** NAV and IOPV: 2 decimals from 100 up, else 4. */
export function formatPriceLike(value: number | undefined): string {
  if (value === undefined) return EMPTY;
  return value.toFixed(value >= 100 ? 2 : 4);
}

/** 3 decimals, "+" before a positive value, then "%". */
export function formatPremium(value: number | undefined): string {
  if (value === undefined) return EMPTY;
  return `${value > 0 ? "+" : ""}${value.toFixed(3)}%`;
}

/** "$650.2B", "¥12.3B", "$5.5M"; below a million the whole number. */
export function formatFundSize(value: number | undefined, currency: string | undefined): string {
  if (value === undefined) return EMPTY;
  const prefix = currency === "USD" ? "$" : currency === "CNY" ? "¥" : "";
  if (value >= 1e9) return `${prefix}${(value / 1e9).toFixed(1)}B`;
  if (value >= 1e6) return `${prefix}${(value / 1e6).toFixed(1)}M`;
  return `${prefix}${value.toFixed(0)}`;
}

/** The expense ratio, else "管x%/托y%/服z%" from the parts given. */
export function formatFees(fees: EtfFees | undefined): string {
  if (fees === undefined) return EMPTY;
  if (fees.expenseRatioPercent !== undefined) return `${fees.expenseRatioPercent.toFixed(4)}%`;
  const parts: string[] = [];
  if (fees.managementFeePercent !== undefined) parts.push(`管${fees.managementFeePercent}%`);
  if (fees.custodianFeePercent !== undefined) parts.push(`托${fees.custodianFeePercent}%`);
  if (fees.serviceFeePercent !== undefined) parts.push(`服${fees.serviceFeePercent}%`);
  return parts.length === 0 ? EMPTY : parts.join("/");
}
