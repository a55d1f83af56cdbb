// Pure rules of price alerts: which rules are armed, when a quote hits one,
// what the notification says, and the per-user memory of seen triggers.

import type { AssetQuote } from "../market/quoteTypes";
import type { PriceAlertRule } from "./alertApi";

export type AlertMarket = "sh" | "sz" | "bj" | "hk" | "us";

/** The quote fields an evaluation reads. */
export type AlertQuote = Pick<AssetQuote, "code" | "name" | "price" | "changePercent"> & { readonly market?: string };

export function groupArmedRules(rules: readonly PriceAlertRule[]): Map<string, PriceAlertRule[]> {
  const armed = new Map<string, PriceAlertRule[]>();
  for (const rule of rules) {
    if (rule.status !== "enabled" || (rule.condition !== "above" && rule.condition !== "below")) continue;
    const list = armed.get(rule.code);
    if (list) list.push(rule);
    else armed.set(rule.code, [rule]);
  }
  return armed;
}

export function isAlertHit(rule: PriceAlertRule, quote: AlertQuote): boolean {
  const price = quote.price;
  if (price === null || typeof price !== "number" || !Number.isFinite(price)) return false;
  if (!Number.isFinite(rule.target_price)) return false;
  if (rule.condition === "above") return price >= rule.target_price;
  if (rule.condition === "below") return price <= rule.target_price;
  return false;
}

/** The A-share market a bare code belongs to. */
export function impliedAShareMarket(code: string): "sh" | "sz" | "bj" {
  if (code.startsWith("4") || code.startsWith("8") || code.startsWith("92")) return "bj";
  if (code.startsWith("5") || code.startsWith("6") || code.startsWith("9")) return "sh";
  return "sz";
}

export function alertMarketOf(quote: AlertQuote): AlertMarket {
  const m = quote.market;
  if (m === "sh" || m === "sz" || m === "bj" || m === "hk" || m === "us") return m;
  return impliedAShareMarket(quote.code);
}

/**
 * A rule names a bare code. A six-digit code is an A-share code of the
 * market it implies, so a quote of another market with the same digits (the
 * index sh 000001 beside the stock sz 000001) is not its quote.
 */
export function quoteCanMatchCode(quote: AlertQuote): boolean {
  if (!/^[0-9]{6}$/.test(quote.code)) return true;
  if (quote.market === undefined || quote.market === null || quote.market === "") return true;
  return quote.market === impliedAShareMarket(quote.code);
}

export function alertTitle(code: string): string {
  return `Tavelund · ${code}`;
}

export function formatAlertBody(rule: PriceAlertRule, price: number): string {
  const verb = rule.condition === "above" ? "涨到" : "跌到";
  return `${rule.code} 现价 ${price.toFixed(2)} 已${verb} ${rule.target_price.toFixed(2)}`;
}

export interface TriggeredItem {
  readonly ruleId: string;
  readonly code: string;
  readonly name: string;
  readonly market: AlertMarket;
  readonly condition: string;
  readonly targetPrice: number;
  readonly actualPrice: number;
  readonly changePercent: number | null;
  readonly createdAt: string;
  readonly triggeredAt: string;
}

export function triggerBatchKey(items: readonly Pick<TriggeredItem, "ruleId" | "triggeredAt">[]): string {
  return items
    .map((item) => `${item.ruleId}@${item.triggeredAt}`)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .join("|");
}

// ---- read-trigger memory -------------------------------------------------

export const READ_TRIGGERS_LIMIT = 500;
export const READ_TRIGGERS_KEY_PREFIX = "tavelund_alerts_read_triggers:";

/** The key of a triggered rule, or null when it is not triggered with a time. */
export function readTriggerKey(rule: PriceAlertRule): string | null {
  if (rule.status !== "triggered" || !rule.triggered_at) return null;
  return `${rule.id}:${rule.triggered_at}`;
}

function keyTime(key: string): number {
  const at = key.indexOf(":");
  const t = at < 0 ? NaN : Date.parse(key.slice(at + 1));
  return Number.isNaN(t) ? 0 : t;
}

export function pruneReadTriggers(keys: Iterable<string>): string[] {
  return [...new Set(keys)]
    .sort((a, b) => keyTime(b) - keyTime(a) || (a < b ? 1 : a > b ? -1 : 0))
    .slice(0, READ_TRIGGERS_LIMIT);
}

export function loadReadTriggers(userId: string, storage: Storage | undefined = globalThis.localStorage): Set<string> {
  try {
    const raw = storage?.getItem(READ_TRIGGERS_KEY_PREFIX + userId);
    if (!raw) return new Set();
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return new Set();
    return new Set(parsed.filter((v): v is string => typeof v === "string"));
  } catch {
    return new Set();
  }
}

export function storeReadTriggers(
  userId: string,
  keys: Iterable<string>,
  storage: Storage | undefined = globalThis.localStorage,
): string[] {
  const pruned = pruneReadTriggers(keys);
  try {
    storage?.setItem(READ_TRIGGERS_KEY_PREFIX + userId, JSON.stringify(pruned));
  } catch (error) {
    console.warn("[alerts] 保存已读提醒失败", error);
  }
  return pruned;
}
