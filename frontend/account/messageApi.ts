// The message centre's service calls: cursor pages of messages, the unread
// count and read confirmations, each checked before use.

import { accountClient } from "./accountClient";

export const MESSAGE_PAGE_SIZE = 30;

export interface Message {
  id: number;
  kind: "group" | "notice";
  title: string;
  body: string;
  link_url: string | null;
  created_at: string;
  read_at: string | null;
  unread: boolean;
}

export interface MessagePage {
  messages: Message[];
  nextCursor: string | null;
  hasMore: boolean;
}

export class MessageApiError extends Error {
  readonly code: string;
  readonly status: number;
  readonly traceId: string | null;

  constructor(code: string, message: string, status: number, traceId: string | null = null) {
    super(message);
    this.name = "MessageApiError";
    this.code = code;
    this.status = status;
    this.traceId = traceId;
  }
}

type Json = Record<string, unknown>;

function isRecord(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export async function messageRequest(path: string, init: RequestInit = {}): Promise<Json> {
  const token = accountClient.getAccessToken();
  if (!token) throw new MessageApiError("MESSAGE_NOT_AUTHENTICATED", "请先登录", 401);
  const headers: Record<string, string> = { Accept: "application/json" };
  if (init.body !== undefined) headers["Content-Type"] = "application/json";
  let response: Response;
  try {
    response = await accountClient.authenticatedFetch(path, { ...init, headers }, token);
  } catch (error) {
    throw new MessageApiError("MESSAGE_NETWORK_ERROR", error instanceof Error && error.message ? error.message : "网络连接失败", 0);
  }
  const text = await response.text().catch(() => "");
  let body: unknown = {};
  if (text.length > 0) {
    try {
      body = JSON.parse(text);
    } catch {
      throw new MessageApiError("MESSAGE_INVALID_RESPONSE", "消息服务返回格式异常", response.status);
    }
  }
  const record: Json = isRecord(body) ? body : {};
  if (response.status < 200 || response.status > 299 || record.error) {
    throw new MessageApiError(
      typeof record.error === "string" && record.error ? record.error : `HTTP_${response.status}`,
      typeof record.message === "string" && record.message ? record.message : "消息服务暂不可用",
      response.status,
      typeof record.trace_id === "string" ? record.trace_id : null,
    );
  }
  return record;
}

export function parseMessage(value: unknown): Message | null {
  if (!isRecord(value)) return null;
  const id = typeof value.id === "number" || typeof value.id === "string" ? Number(value.id) : NaN;
  if (!Number.isSafeInteger(id) || id <= 0) return null;
  if (value.kind !== "group" && value.kind !== "notice") return null;
  if (typeof value.title !== "string" || typeof value.body !== "string" || typeof value.created_at !== "string") return null;
  const link = typeof value.link_url === "string" && value.link_url.trim().length > 0 ? value.link_url : null;
  const readAt = typeof value.read_at === "string" ? value.read_at : null;
  return {
    id,
    kind: value.kind,
    title: value.title,
    body: value.body,
    link_url: link,
    created_at: value.created_at,
    read_at: readAt,
    unread: typeof value.unread === "boolean" ? value.unread : readAt === null,
  };
}

function cursorText(value: unknown): string | null {
  return typeof value === "string" || typeof value === "number" ? String(value) : null;
}

export async function listMessages(cursor: string | null = null): Promise<MessagePage> {
  const query = `limit=${MESSAGE_PAGE_SIZE}${cursor !== null ? `&cursor=${encodeURIComponent(cursor)}` : ""}`;
  const body = await messageRequest(`/messages?${query}`, { method: "GET" });
  const raw = Array.isArray(body.messages) ? body.messages : Array.isArray(body.items) ? body.items : [];
  const messages = raw.map(parseMessage).filter((m): m is Message => m !== null);
  const next =
    body.next_cursor !== undefined && body.next_cursor !== null
      ? body.next_cursor
      : body.nextCursor !== undefined && body.nextCursor !== null
        ? body.nextCursor
        : body.next_before;
  return { messages, nextCursor: cursorText(next), hasMore: body.has_more === true || body.hasMore === true };
}

export async function fetchUnreadCount(): Promise<number> {
  const body = await messageRequest("/messages/unread-count", { method: "GET" });
  const count = Number(body.unread_count ?? body.count ?? 0);
  if (!Number.isSafeInteger(count) || count < 0) throw new MessageApiError("MESSAGE_INVALID_RESPONSE", "未读数格式异常", 200);
  return count;
}

export async function markMessagesRead(ids: readonly number[]): Promise<{ marked: number; read_at: string }> {
  const body = await messageRequest("/messages/mark-read", { method: "POST", body: JSON.stringify({ ids }) });
  const marked = Number(body.marked ?? ids.length);
  if (!Number.isSafeInteger(marked) || marked < 0 || typeof body.read_at !== "string") {
    throw new MessageApiError("MESSAGE_INVALID_RESPONSE", "已读确认格式异常", 200);
  }
  return { marked, read_at: body.read_at };
}
