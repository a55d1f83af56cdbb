// The streamed chat answer: POST /ai/chat replies with server-sent events,
// each a JSON object carrying a delta, an error or the completion. Lines end
// with CR LF, LF or CR alone, as the event-stream format allows; a CR LF pair
// split across two chunks still ends one line. A last event without its blank
// line was never completed and is not read. Each chunk is scanned once,
// and one event may hold at most MAX_EVENT_LENGTH characters: a stream that
// never ends its event fails instead of growing without bound.

import { AiApiError, aiFetch, aiHeaders, isAbortError, readAiJsonBody } from "./aiApi";
import { aiAccessToken } from "./aiHost";

export interface ChatCompletion {
  done: true;
  id: string | number;
  status: "done" | "blocked";
  content: string;
}

export interface StreamCallbacks {
  onDelta(delta: string): void;
  onComplete?(completion: ChatCompletion): void;
}

export interface ChatStockReference {
  code: string;
  name: string;
  market: string;
  instrumentType: string;
}

/** The most characters (UTF-16 units) one event may hold: 1 Mi. */
export const MAX_EVENT_LENGTH = 1 << 20;

function invalidFormat(): AiApiError {
  return new AiApiError("AI_INVALID_SSE", "流式响应格式异常", 200);
}

/**
 * Cuts complete events off event-stream text as it arrives. Only the new
 * text is searched for the blank line; the event being read is kept as its
 * pieces and joined once, when it is complete.
 */
export class EventStreamDecoder {
  private pieces: string[] = [];
  private held = 0;
  private endsWithLineFeed = false;
  private carriageReturnHeld = false;

  /** The events that `chunk` completes; `last` tells that no text follows it. */
  push(chunk: string, last = false): string[] {
    let text = this.carriageReturnHeld ? "\r" + chunk : chunk;
    // A CR at the end may be the first half of a CR LF pair, unless the
    // stream ends there.
    this.carriageReturnHeld = !last && text.endsWith("\r");
    if (this.carriageReturnHeld) text = text.slice(0, -1);
    text = text.replace(/\r\n?/g, "\n");

    const events: string[] = [];
    let from = 0;
    if (this.endsWithLineFeed && text.startsWith("\n")) {
      events.push(this.take("").slice(0, -1));
      from = 1;
    }
    for (let end = text.indexOf("\n\n", from); end >= 0; end = text.indexOf("\n\n", from)) {
      events.push(this.take(text.slice(from, end)));
      from = end + 2;
    }
    const rest = from === 0 ? text : text.slice(from);
    if (rest !== "") {
      this.pieces.push(rest);
      this.held += rest.length;
      this.endsWithLineFeed = rest.endsWith("\n");
      if (this.held > MAX_EVENT_LENGTH) throw invalidFormat();
    }
    return events;
  }

  /** The event held so far followed by `last`; the decoder starts afresh. */
  private take(last: string): string {
    if (this.held + last.length > MAX_EVENT_LENGTH) throw invalidFormat();
    this.pieces.push(last);
    const event = this.pieces.join("");
    this.pieces = [];
    this.held = 0;
    this.endsWithLineFeed = false;
    return event;
  }
}

function invalidFields(): AiApiError {
  return new AiApiError("AI_INVALID_SSE", "流式响应字段异常", 200);
}

/** One event: a completion, or null when it only carried a delta or nothing. */
function handleEvent(event: string, callbacks: StreamCallbacks): ChatCompletion | null {
  const data = event
    .split("\n")
    .filter((line) => line.startsWith("data:"))
    .map((line) => line.slice(5).replace(/^\s+/, ""))
    .join("\n");
  if (data === "") return null;
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    throw invalidFormat();
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw invalidFields();
  const record = value as Record<string, unknown>;
  if (typeof record.error === "string") {
    const message = typeof record.message === "string" ? record.message : "生成失败";
    throw new AiApiError(record.error, message, 200);
  }
  if (typeof record.delta === "string") {
    callbacks.onDelta(record.delta);
    return null;
  }
  const idOk = typeof record.id === "string" || typeof record.id === "number";
  if (
    record.done === true &&
    (record.status === "done" || record.status === "blocked") &&
    idOk &&
    typeof record.content === "string"
  ) {
    return { done: true, id: record.id as string | number, status: record.status, content: record.content };
  }
  throw invalidFields();
}

/** Reads an event stream to its completion event. */
export async function readChatStream(body: ReadableStream<Uint8Array>, callbacks: StreamCallbacks): Promise<ChatCompletion> {
  const reader = body.getReader();
  const utf8 = new TextDecoder("utf-8");
  const events = new EventStreamDecoder();
  try {
    for (;;) {
      const { value, done } = await reader.read();
      const text = done ? utf8.decode() : utf8.decode(value, { stream: true });
      for (const event of events.push(text, done)) {
        const completion = handleEvent(event, callbacks);
        if (completion) {
          callbacks.onComplete?.(completion);
          void reader.cancel().catch(() => {});
          return completion;
        }
      }
      if (done) break;
    }
  } catch (error) {
    void reader.cancel().catch(() => {});
    throw error;
  }
  throw new AiApiError("AI_INCOMPLETE_STREAM", "生成意外中断，请重试", 200);
}

export async function streamAiChat(
  question: string,
  briefing: { day: string; slot: string } | null,
  marketData: readonly unknown[],
  stock: ChatStockReference | null,
  callbacks: StreamCallbacks,
  signal?: AbortSignal,
): Promise<ChatCompletion> {
  const body: Record<string, unknown> = { message: question };
  if (briefing) body.briefing = { day: briefing.day, slot: briefing.slot };
  if (marketData.length > 0) body.market_data = marketData;
  if (stock && stock.instrumentType === "stock") {
    body.stock = { code: stock.code, name: stock.name, market: stock.market, instrumentType: stock.instrumentType };
  }
  const init: RequestInit = { method: "POST", body: JSON.stringify(body), signal };
  const token = aiAccessToken();
  const response = await aiFetch("/ai/chat", { ...init, headers: aiHeaders(init, "text/event-stream", token) }, token);
  if (response.status < 200 || response.status > 299) {
    await readAiJsonBody(response);
    throw new AiApiError(`HTTP_${response.status}`, "AI 服务暂不可用", response.status);
  }
  if (!response.body) throw new AiApiError("AI_EMPTY_STREAM", "服务端未返回流式内容", 200);
  try {
    return await readChatStream(response.body, callbacks);
  } catch (error) {
    if (isAbortError(error) || error instanceof AiApiError) throw error;
    throw new AiApiError("AI_NETWORK_ERROR", error instanceof Error && error.message ? error.message : "网络连接失败", 0);
  }
}
