// The user's price-alert rules as the account service keeps them.

import { emitTelemetry } from "../shell/telemetry";
import type { EventBus } from "../shell/eventBus";
import { alertAccessToken, alertFetch } from "./alertsHost";

export interface PriceAlertRule {
  readonly id: string;
  readonly user_id: string;
  readonly code: string;
  readonly condition: string;
  readonly target_price: number;
  readonly status: string;
  readonly triggered_at: string | null;
  readonly triggered_price: number | null;
  readonly note: string | null;
  readonly created_at: string;
  readonly updated_at: string;
}

export interface AlertRuleInput {
  code: string;
  target_price: number;
  condition: string;
  note: string | null;
}

export type AlertRulePatch =
  | { target_price: number; condition: string; note: string | null }
  | { status: "enabled" | "disabled" };

export const ALERT_ERROR_MESSAGES: Readonly<Record<string, string>> = Object.freeze({
  ALERTS_BAD_REQUEST: "提醒信息不正确，请检查后重试",
  ALERTS_RULE_NOT_FOUND: "这条提醒已不存在，请刷新列表",
  ALERTS_LIST_FAILED: "提醒列表加载失败，请稍后重试",
  ALERTS_CREATE_FAILED: "提醒创建失败，请稍后重试",
  ALERTS_UPDATE_FAILED: "提醒更新失败，请稍后重试",
  ALERTS_DELETE_FAILED: "提醒删除失败，请稍后重试",
  ALERTS_RE_ENABLE_FAILED: "提醒重新启用失败，请稍后重试",
  ALERTS_TRIGGER_FAILED: "提醒状态同步失败，将在下次行情重试",
});

const INCOMPLETE_REPLY = "服务端返回字段不完整";
const NETWORK_FAILED = "网络连接失败";

function text(value: unknown): string {
  return value === undefined || value === null ? "" : String(value);
}

function numberOrNull(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

export function normalizeAlertRule(raw: unknown): PriceAlertRule {
  const r = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  return Object.freeze({
    id: text(r.id),
    user_id: text(r.user_id),
    code: text(r.code),
    condition: r.condition as string,
    target_price: numberOrNull(r.target_price) ?? 0,
    status: r.status === undefined || r.status === null ? "enabled" : (r.status as string),
    triggered_at: r.triggered_at === undefined || r.triggered_at === null ? null : (r.triggered_at as string),
    triggered_price: numberOrNull(r.triggered_price),
    note: r.note === undefined || r.note === null ? null : (r.note as string),
    created_at: text(r.created_at),
    updated_at: text(r.updated_at),
  });
}

export async function alertApiRequest(path: string, init: RequestInit = {}): Promise<Record<string, unknown>> {
  const token = alertAccessToken();
  if (!token) throw new Error("请先登录");
  const headers = new Headers(init.headers);
  headers.set("Accept", "application/json");
  headers.set("Authorization", `Bearer ${token}`);
  if (init.body !== undefined && init.body !== null && !headers.has("Content-Type")) {
    headers.set("Content-Type", "application/json");
  }
  let response: Response;
  try {
    response = await alertFetch(path, { ...init, headers });
  } catch (error) {
    // The transport's own text ("Load failed", "Failed to fetch") is the browser's, not the user's
    // language: the user reads the plain message, the log keeps the detail.
    console.warn("[alerts] 请求失败", path, error);
    throw new Error(NETWORK_FAILED, { cause: error });
  }
  const bodyText = await response.text();
  let body: Record<string, unknown> = {};
  if (bodyText !== "") {
    try {
      body = JSON.parse(bodyText) as Record<string, unknown>;
    } catch {
      throw new Error(`服务返回格式异常 (${response.status})`);
    }
  }
  if (response.status < 200 || response.status > 299) {
    const message = body?.message;
    if (typeof message === "string" && message.trim() !== "") throw new Error(message);
    const known = typeof body?.error === "string" ? ALERT_ERROR_MESSAGES[body.error] : undefined;
    throw new Error(known ?? `请求失败 (${response.status})`);
  }
  return body ?? {};
}

function rulesOf(body: Record<string, unknown>): PriceAlertRule[] {
  return Array.isArray(body.rules) ? body.rules.map(normalizeAlertRule) : [];
}

function ruleOf(body: Record<string, unknown>): PriceAlertRule {
  if (typeof body.rule !== "object" || body.rule === null) throw new Error(INCOMPLETE_REPLY);
  return normalizeAlertRule(body.rule);
}

function rulePath(id: string): string {
  return `/alerts/${encodeURIComponent(id)}`;
}

export async function listAlertRules(): Promise<PriceAlertRule[]> {
  return rulesOf(await alertApiRequest("/alerts", { method: "GET" }));
}

export async function listEnabledAlertRules(): Promise<PriceAlertRule[]> {
  return rulesOf(await alertApiRequest("/alerts/enabled", { method: "GET" }));
}

export async function createAlertRule(input: AlertRuleInput, bus?: EventBus): Promise<PriceAlertRule> {
  const rule = ruleOf(await alertApiRequest("/alerts", { method: "POST", body: JSON.stringify(input) }));
  const payload = { ruleId: rule.id, code: rule.code, condition: rule.condition, target_price: rule.target_price };
  emitTelemetry("alert.created", payload);
  if (bus && (rule.condition === "above" || rule.condition === "below")) bus.publish("alert.created", payload);
  return rule;
}

export async function updateAlertRule(id: string, patch: AlertRulePatch): Promise<PriceAlertRule> {
  const rule = ruleOf(await alertApiRequest(rulePath(id), { method: "PATCH", body: JSON.stringify(patch) }));
  emitTelemetry("alert.updated", { ruleId: id, patch });
  return rule;
}

export async function deleteAlertRule(id: string): Promise<void> {
  await alertApiRequest(rulePath(id), { method: "DELETE" });
  emitTelemetry("alert.deleted", { ruleId: id });
}

export async function reEnableAlertRule(id: string, bus?: EventBus): Promise<PriceAlertRule> {
  const rule = ruleOf(await alertApiRequest(`${rulePath(id)}/re-enable`, { method: "POST" }));
  emitTelemetry("alert.re-enabled", { ruleId: id });
  bus?.publish("alert.re-enabled", { ruleId: id });
  return rule;
}

/** The service's count of rules that this report moved to triggered. */
export async function reportAlertTrigger(id: string, price: number, triggeredAt: string): Promise<number> {
  const body = await alertApiRequest(`${rulePath(id)}/trigger`, {
    method: "POST",
    body: JSON.stringify({ price, triggered_at: triggeredAt }),
  });
  const affected = Number(body.affected ?? 0);
  return Number.isFinite(affected) ? affected : 0;
}
