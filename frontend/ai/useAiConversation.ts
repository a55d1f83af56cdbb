// The conversation of the AI tab: history pages merged by the service's ids,
// one question at a time streamed into its answer, stop and retry, and the
// day's quota block after a 402.

import { useCallback, useEffect, useRef, useState } from "react";
import type { EventBus } from "../shell/eventBus";
import { AiApiError, fetchAiHistory, fetchAiQuota, isAbortError, isServiceMessage, type ServiceMessage } from "./aiApi";
import { streamAiChat } from "./aiStream";
import { frameBatcher, type FrameBatcher } from "./frameBatcher";
import { AI_MESSAGE_MAX_CHARS, localDay, questionLength } from "./constants";
import { collectAiMarketData, resolveStockReference, type StockReference } from "./marketData";
import { parseStructuredContent, type StructuredContent } from "./structured";

export type MessageStatus = "done" | "blocked" | "pending" | "streaming" | "error" | "stopped" | "quota";
export type RequestState = "idle" | "sending" | "streaming";

export interface BriefingRef {
  day: string;
  slot: string;
}

export interface ChatMessage {
  id: string;
  serverId?: string | number;
  role: "user" | "assistant";
  content: string;
  structured?: StructuredContent | null;
  status: MessageStatus;
  createdAt: string;
  retryPrompt?: string;
  retryStock?: StockReference | null;
  briefing?: BriefingRef | null;
}

export const AI_QUOTA_NOTICE = "今日 AI 次数已用完，明天再来吧。";

export function toChatMessage(message: ServiceMessage): ChatMessage {
  // Service data: a malformed member becomes an empty value, never a broken view.
  const role = message.role === "user" ? "user" : "assistant";
  const content = typeof message.content === "string" ? message.content : "";
  return {
    id: `server-${message.id}`,
    serverId: message.id,
    role,
    content,
    structured: role === "assistant" ? parseStructuredContent(content) : null,
    status: message.status === "blocked" ? "blocked" : "done",
    createdAt: typeof message.created_at === "string" ? message.created_at : "",
  };
}

function localId(role: string): string {
  return `${role}-${Date.now()}-${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`;
}

function serverKey(message: { serverId?: string | number }): string | null {
  return message.serverId === undefined ? null : String(message.serverId);
}

/** Page messages not yet present first, then the present list. */
function mergeInFront(present: ChatMessage[], page: ChatMessage[]): ChatMessage[] {
  const known = new Set(present.map(serverKey).filter((key) => key !== null));
  return [...page.filter((m) => !known.has(String(m.serverId))), ...present];
}

function nextMidnightDelay(now: Date): number {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  return midnight.getTime() - now.getTime() + 100;
}

export interface AiConversationOptions {
  enabled: boolean;
  userId: string | null;
  bus: EventBus;
  stockReferences: readonly StockReference[];
  onRequireLogin(): void;
  onCompleted?(queryId: string, latencyMs: number): void;
}

interface Pending {
  id: string;
  controller: AbortController;
  stopped: boolean;
  // The deltas not yet drawn: the answer grows at most once a frame.
  streamed: FrameBatcher;
  streaming: boolean;
}

export function useAiConversation(options: AiConversationOptions) {
  const { enabled, userId, bus } = options;
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [requestState, setRequestState] = useState<RequestState>("idle");
  const [blockedDay, setBlockedDay] = useState<string | null>(null);
  const [historyLoading, setHistoryLoading] = useState(enabled);
  const [hasMore, setHasMore] = useState(false);
  const [prepending, setPrepending] = useState(false);

  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const pending = useRef<Pending | null>(null);
  const loadingEarlier = useRef(false);
  const hasMoreRef = useRef(hasMore);
  hasMoreRef.current = hasMore;
  const blockedRef = useRef(blockedDay);
  blockedRef.current = blockedDay;

  const update = useCallback((id: string, change: (message: ChatMessage) => ChatMessage) => {
    setMessages((list) => list.map((message) => (message.id === id ? change(message) : message)));
  }, []);

  const requireLogin = useCallback(() => optionsRef.current.onRequireLogin(), []);

  const loadQuota = useCallback(() => {
    fetchAiQuota().then(
      ({ used, limit }) => {
        if (used < limit) setBlockedDay(null);
      },
      (error) => {
        if (error instanceof AiApiError && error.status === 401) requireLogin();
      },
    );
  }, [requireLogin]);

  // History and quota at every start for a signed-in user.
  useEffect(() => {
    if (!enabled) return undefined;
    let live = true;
    setHistoryLoading(true);
    fetchAiHistory()
      .then((page) => {
        if (!live) return;
        const loaded = page.messages.map(toChatMessage);
        setMessages((list) => (list.length === 0 ? loaded : mergeInFront(list, loaded)));
        setHasMore(page.has_more);
      })
      .catch((error) => {
        if (live && error instanceof AiApiError && error.status === 401) requireLogin();
      })
      .finally(() => {
        if (live) setHistoryLoading(false);
      });
    loadQuota();
    return () => {
      live = false;
      pending.current?.streamed.cancel();
      pending.current?.controller.abort();
      pending.current = null;
    };
  }, [enabled, userId, loadQuota, requireLogin]);

  // Messages the alert-fact outbox (or another part of the page) announces.
  useEffect(() => {
    if (!enabled || !userId) return undefined;
    return bus.subscribe("ai.message-created", (payload) => {
      const event = payload as { userId?: unknown; message?: ServiceMessage } | null;
      if (!event || event.userId !== userId || !isServiceMessage(event.message)) return;
      const message = toChatMessage(event.message);
      setMessages((list) => (list.some((m) => serverKey(m) === String(message.serverId)) ? list : [...list, message]));
    });
  }, [enabled, userId, bus]);

  // The quota block lifts at the next local midnight (plus a little).
  useEffect(() => {
    if (blockedDay === null) return undefined;
    const now = new Date();
    const delay = blockedDay < localDay(now) ? 0 : nextMidnightDelay(now);
    const timer = setTimeout(() => {
      setBlockedDay(null);
      loadQuota();
    }, delay);
    return () => clearTimeout(timer);
  }, [blockedDay, loadQuota]);

  const quotaBlocked = blockedDay !== null && blockedDay === localDay();

  const send = useCallback(
    async (text: string, briefing: BriefingRef | null = null, stock: StockReference | null = null) => {
      const question = text.trim();
      const current = optionsRef.current;
      if (!current.enabled) {
        current.onRequireLogin();
        return;
      }
      if (blockedRef.current !== null && blockedRef.current === localDay()) return;
      if (question === "" || questionLength(question) > AI_MESSAGE_MAX_CHARS || pending.current) return;

      const now = new Date().toISOString();
      const user: ChatMessage = { id: localId("user"), role: "user", content: question, status: "done", createdAt: now };
      const placeholder: ChatMessage = {
        id: localId("assistant"),
        role: "assistant",
        content: "",
        status: "pending",
        createdAt: now,
        retryPrompt: question,
        retryStock: stock,
        briefing,
      };
      setMessages((list) => [...list, user, placeholder]);
      setRequestState("sending");
      const streamed = frameBatcher((text) =>
        update(placeholder.id, (m) => ({ ...m, content: m.content + text, status: "streaming" })),
      );
      const request: Pending = {
        id: placeholder.id,
        controller: new AbortController(),
        stopped: false,
        streamed,
        streaming: false,
      };
      pending.current = request;
      const startedAt = Date.now();

      const references = stock
        ? [stock, ...current.stockReferences.filter((ref) => ref.code !== stock.code)]
        : [...current.stockReferences];
      const questionStock = stock ?? resolveStockReference(question, references);
      try {
        const marketData = await collectAiMarketData(question, references);
        if (request.stopped) return;
        const completion = await streamAiChat(
          question,
          briefing,
          marketData,
          questionStock && questionStock.instrumentType === "stock" ? questionStock : null,
          {
            onDelta: (delta) => {
              if (delta === "" || request.stopped) return;
              if (!request.streaming) {
                request.streaming = true;
                setRequestState("streaming");
              }
              streamed.add(delta);
            },
          },
          request.controller.signal,
        );
        if (request.stopped) return;
        // The completion carries the whole text: the deltas still held are in it.
        streamed.cancel();
        update(placeholder.id, (m) => ({
          ...m,
          serverId: completion.id,
          content: completion.content,
          status: completion.status,
          structured: completion.status === "done" ? parseStructuredContent(completion.content) : null,
        }));
        optionsRef.current.onCompleted?.(String(completion.id), Math.round(Date.now() - startedAt));
        loadQuota();
      } catch (error) {
        if (request.stopped || isAbortError(error)) return;
        streamed.cancel();
        const status = error instanceof AiApiError ? error.status : 0;
        if (status === 402) {
          update(placeholder.id, (m) => ({ ...m, status: "quota", content: AI_QUOTA_NOTICE }));
          setBlockedDay(localDay());
          return;
        }
        if (status === 401) optionsRef.current.onRequireLogin();
        update(placeholder.id, (m) => ({ ...m, status: "error", content: "" }));
      } finally {
        if (pending.current?.id === placeholder.id) {
          pending.current = null;
          setRequestState("idle");
        }
      }
    },
    [loadQuota, update],
  );

  const stop = useCallback(() => {
    const request = pending.current;
    if (!request) return;
    request.stopped = true;
    // The partial text stays, with what arrived since the last frame.
    request.streamed.flush();
    update(request.id, (m) => ({ ...m, status: "stopped" }));
    request.controller.abort();
    pending.current = null;
    setRequestState("idle");
  }, [update]);

  const retry = useCallback(
    (message: ChatMessage) => {
      if (message.retryPrompt) void send(message.retryPrompt, message.briefing ?? null, message.retryStock ?? null);
    },
    [send],
  );

  const loadEarlier = useCallback(async () => {
    if (!optionsRef.current.enabled || loadingEarlier.current || !hasMoreRef.current) return;
    const first = messagesRef.current.find((m) => m.serverId !== undefined);
    if (!first || first.serverId === undefined) {
      setHasMore(false);
      return;
    }
    loadingEarlier.current = true;
    setPrepending(true);
    try {
      const page = await fetchAiHistory(first.serverId);
      setMessages((list) => mergeInFront(list, page.messages.map(toChatMessage)));
      setHasMore(page.has_more);
    } catch {
      // a later scroll asks again
    } finally {
      loadingEarlier.current = false;
      setPrepending(false);
    }
  }, []);

  return { messages, requestState, quotaBlocked, historyLoading, hasMore, prepending, send, stop, retry, loadEarlier };
}
