// The page's client of the AI service under the account service's base URL:
// JSON operations through the account client's authenticated fetch, with
// every failure turned into an AiApiError (code, message, status, trace id).

import { aiAccessToken, aiHost } from "./aiHost";
import { AI_HISTORY_PAGE_SIZE } from "./constants";

export class AiApiError extends Error {
  readonly code: string;
  readonly status: number;
  readonly traceId: string | null;

  constructor(code: string, message: string, status: number, traceId: string | null = null) {
    super(message);
    this.name = "AiApiError";
    this.code = code;
    this.status = status;
    this.traceId = traceId;
  }
}

export function isAbortError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

type Json = Record<string, unknown>;

export function aiHeaders(init: RequestInit, accept: string, token: string | null): Headers {
  const headers = new Headers(init.headers ?? undefined);
  headers.set("Accept", accept);
  if (init.body !== undefined && init.body !== null) headers.set("Content-Type", "application/json");
  if (token) headers.set("Authorization", `Bearer ${token}`);
  return headers;
}

/** Sends through the account client; a thrown abort passes, anything else is a network error. */
export async function aiFetch(path: string, init: RequestInit, token: string | null): Promise<Response> {
  const fetcher = aiHost().account.authenticatedFetch;
  try {
    if (!fetcher) throw new Error("请先登录");
    return await fetcher.call(aiHost().account, path, init, token);
  } catch (error) {
    if (isAbortError(error)) throw error;
    const message = error instanceof Error && error.message ? error.message : "网络连接失败";
    throw new AiApiError("AI_NETWORK_ERROR", message, 0);
  }
}

/** A failed reply's error as the service described it (steps shared with the chat). */
export async function readAiJsonBody(response: Response): Promise<Json> {
  const text = await response.text();
  let body: unknown = {};
  if (text !== "") {
    try {
      body = JSON.parse(text);
    } catch {
      throw new AiApiError("AI_INVALID_RESPONSE", "服务端返回格式异常", response.status);
    }
  }
  const record = (typeof body === "object" && body !== null ? body : {}) as Json;
  const failed = response.status < 200 || response.status > 299;
  if (failed || (record.error !== undefined && record.error !== null)) {
    const code = typeof record.error === "string" && record.error ? record.error : `HTTP_${response.status}`;
    const message = typeof record.message === "string" && record.message ? record.message : "AI 服务暂不可用";
    const traceId = typeof record.trace_id === "string" ? record.trace_id : null;
    throw new AiApiError(code, message, response.status, traceId);
  }
  return record;
}

export async function requestAiJson<T = Json>(path: string, init: RequestInit = {}, token?: string | null): Promise<T> {
  const bearer = token || aiAccessToken();
  const response = await aiFetch(path, { ...init, headers: aiHeaders(init, "application/json", bearer) }, bearer);
  return (await readAiJsonBody(response)) as T;
}

// ---- operations ----------------------------------------------------------------

export interface ServiceMessage {
  id: string | number;
  role: "user" | "assistant";
  content: string;
  status: "done" | "blocked";
  created_at: string;
}

/** A message the page can place: an object with a text or number id. */
export function isServiceMessage(value: unknown): value is ServiceMessage {
  if (typeof value !== "object" || value === null) return false;
  const id = (value as { id?: unknown }).id;
  return typeof id === "string" || typeof id === "number";
}

export interface AiHistoryPage {
  messages: ServiceMessage[];
  has_more: boolean;
}

export async function fetchAiHistory(before?: string | number): Promise<AiHistoryPage> {
  const query = new URLSearchParams({ limit: String(AI_HISTORY_PAGE_SIZE) });
  if (before !== undefined) query.set("before", String(before));
  const reply = await requestAiJson<Partial<AiHistoryPage>>(`/ai/history?${query.toString()}`, { method: "GET" });
  const messages = Array.isArray(reply.messages) ? reply.messages.filter(isServiceMessage) : [];
  return { messages, has_more: reply.has_more === true };
}

export async function fetchAiQuota(): Promise<{ used: number; limit: number }> {
  const reply = await requestAiJson<{ used?: unknown; limit?: unknown }>("/ai/quota", { method: "GET" });
  return { used: Number(reply.used), limit: Number(reply.limit) };
}

export async function acknowledgeAiDisclaimer(): Promise<void> {
  await requestAiJson("/ai/ack-disclaimer", { method: "POST" });
}

export interface Briefing {
  day: string;
  slot: string;
  title: string;
  content: string;
  points: string[];
  sources: Array<{ name: string; url: string }>;
  unread: boolean;
}

export async function fetchBriefings(day: string): Promise<Briefing[]> {
  const reply = await requestAiJson<{ briefings?: unknown }>(`/ai/briefings?day=${encodeURIComponent(day)}`, {
    method: "GET",
  });
  return Array.isArray(reply.briefings) ? reply.briefings.flatMap(toBriefing) : [];
}

const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

/** A briefing as the card can show it; one without its day or slot is dropped. */
function toBriefing(raw: unknown): Briefing[] {
  if (typeof raw !== "object" || raw === null) return [];
  const b = raw as Record<string, unknown>;
  if (typeof b.day !== "string" || typeof b.slot !== "string") return [];
  const sources = Array.isArray(b.sources) ? b.sources : [];
  return [
    {
      day: b.day,
      slot: b.slot,
      title: textOf(b.title),
      content: textOf(b.content),
      points: Array.isArray(b.points) ? b.points.filter((p): p is string => typeof p === "string") : [],
      sources: sources.flatMap((s) =>
        typeof s === "object" && s !== null ? [{ name: textOf((s as Json).name), url: textOf((s as Json).url) }] : [],
      ),
      unread: b.unread === true,
    },
  ];
}

export async function markBriefingRead(day: string, slot: string): Promise<void> {
  await requestAiJson("/ai/briefings/mark-read", { method: "POST", body: JSON.stringify({ day, slot }) });
}

export interface AlertFactItem {
  ruleId: unknown;
  code: unknown;
  name: unknown;
  market: unknown;
  condition: unknown;
  targetPrice: unknown;
  actualPrice: unknown;
  changePercent: unknown;
  createdAt: unknown;
  triggeredAt: unknown;
}

export interface AlertFactBatch {
  userId: string;
  eventKey: string;
  items: AlertFactItem[];
}

export async function postAlertFacts(batch: AlertFactBatch, token: string): Promise<{ message: ServiceMessage }> {
  const items = batch.items.map((item) => ({
    rule_id: item.ruleId,
    code: item.code,
    name: item.name,
    market: item.market,
    condition: item.condition,
    target_price: item.targetPrice,
    actual_price: item.actualPrice,
    change_percent: item.changePercent,
    created_at: item.createdAt,
    triggered_at: item.triggeredAt,
  }));
  return requestAiJson("/ai/alert-facts", { method: "POST", body: JSON.stringify({ items }) }, token);
}

export async function putWatchlistSnapshot(codes: readonly string[], userAdded: boolean): Promise<void> {
  await requestAiJson("/ai/watchlist-snapshot", {
    method: "PUT",
    body: JSON.stringify({ codes: codes.slice(0, 50), user_added_stock: userAdded }),
  });
}

declare module "../shell/eventBus" {
  interface BusTopicMap {
    "ai.message-created": { userId: string; message: ServiceMessage };
    "ai.query-completed": { queryId: string; latencyMs: number };
  }
}
