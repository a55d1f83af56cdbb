// The account service's feed of unusual moves in the user's stocks.

import { alertAccessToken, alertFetch } from "./alertsHost";

export interface AnomalyAlert {
  readonly id: number;
  readonly type: string;
  readonly code: string;
  readonly summary: string;
  readonly created_at: string;
  readonly unread: boolean;
  readonly read_at: string | null;
}

export interface AnomalyAlertsReply {
  alerts: AnomalyAlert[];
  has_more: boolean;
  next_before: string | number | null;
  since_day: string | null;
}

export const ANOMALY_POLL_MS = 60000;
export const ANOMALY_HISTORY_DAYS = 30;
export const ANOMALY_PAGE_SIZE = 100;

/** Closes every text written by the service's AI. */
export const AI_CONTENT_DISCLAIMER = "内容由 AI 生成，仅为公开市场信息的整理与展示，不构成投资建议。";

export class AnomalyApiError extends Error {
  readonly code: string;
  readonly status: number;
  readonly traceId: string | null;

  constructor(message: string, code: string, status: number, traceId: string | null = null) {
    super(message);
    this.name = "AnomalyApiError";
    this.code = code;
    this.status = status;
    this.traceId = traceId;
  }
}

export async function anomalyApiRequest<T>(path: string, init: RequestInit = {}): Promise<T> {
  const headers = new Headers(init.headers);
  headers.set("Accept", "application/json");
  if (init.body !== undefined && init.body !== null) headers.set("Content-Type", "application/json");
  const token = alertAccessToken();
  if (token) headers.set("Authorization", `Bearer ${token}`);
  let response: Response;
  try {
    response = await alertFetch(path, { ...init, headers });
  } catch (error) {
    throw new AnomalyApiError(error instanceof Error ? error.message : "网络连接失败", "ANOMALY_NETWORK_ERROR", 0);
  }
  const text = await response.text();
  let body: Record<string, unknown> = {};
  if (text !== "") {
    try {
      body = JSON.parse(text) as Record<string, unknown>;
    } catch {
      throw new AnomalyApiError("服务端返回格式异常", "ANOMALY_INVALID_RESPONSE", response.status);
    }
  }
  const failed = response.status < 200 || response.status > 299;
  if (failed || (body && typeof body === "object" && body.error !== undefined && body.error !== null)) {
    const code = typeof body?.error === "string" && body.error ? body.error : `HTTP_${response.status}`;
    const message = typeof body?.message === "string" && body.message ? body.message : "异动服务暂不可用";
    const traceId = typeof body?.trace_id === "string" ? body.trace_id : null;
    throw new AnomalyApiError(message, code, response.status, traceId);
  }
  return body as T;
}

export async function listAnomalyAlerts(days: number, before?: string | number | null): Promise<AnomalyAlertsReply> {
  const query = new URLSearchParams({ days: String(days), limit: String(ANOMALY_PAGE_SIZE) });
  if (before !== undefined && before !== null) query.set("before", String(before));
  const reply = await anomalyApiRequest<Partial<AnomalyAlertsReply>>(`/anomaly/alerts?${query.toString()}`, {
    method: "GET",
  });
  return {
    alerts: Array.isArray(reply.alerts) ? reply.alerts : [],
    has_more: reply.has_more === true,
    next_before: reply.next_before ?? null,
    since_day: reply.since_day ?? null,
  };
}

export async function markAnomalyAlertsRead(ids: number[]): Promise<unknown> {
  return anomalyApiRequest("/anomaly/mark-read", { method: "POST", body: JSON.stringify({ ids }) });
}
