// The AI tab: the conversation timeline with the briefing card and the
// anomaly panel placed by time, the composer, and the one-time notice.

import { Fragment, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { AnomalyAlert } from "../alerts/anomalyApi";
import { submitsOnEnter } from "../shell/composition";
import { useEventBus } from "../shell/eventBus";
import type { Briefing } from "./aiApi";
import { trackAiEvent } from "./aiHost";
import { AiDisclaimerDialog, hasAcknowledgedDisclaimer } from "./AiDisclaimerDialog";
import { AiMessageItem } from "./AiMessageItem";
import { AnomalyPanel } from "./AnomalyPanel";
import { BriefingCard } from "./BriefingCard";
import { AI_ENTERED_PREFIX, AI_MESSAGE_MAX_CHARS, AI_QUICK_ENTRIES, localDay, questionLength } from "./constants";
import type { StockReference } from "./marketData";
import { useAiConversation, type BriefingRef, type ChatMessage } from "./useAiConversation";
import { briefingSlotTime } from "./useBriefings";
import "./ai.css";

const FOLLOW_SLACK_PX = 28;
const TOP_LOAD_PX = 8;

export interface AiPanelProps {
  userId: string | null;
  authenticated: boolean;
  briefings: readonly Briefing[];
  briefingsLoading: boolean;
  hasWatchlist: boolean;
  stockReferences: readonly StockReference[];
  prefill: { id: number; text: string } | null;
  anomaly: {
    active: boolean;
    alerts: readonly AnomalyAlert[];
    loading: boolean;
    loadingMore: boolean;
    historyAllowed: boolean;
    hasMore: boolean;
    onLoadMore(): void;
    onMarkRead(ids: number[]): void;
  };
  onPrefillConsumed(): void;
  onMarkBriefingRead(day: string, slot: string): void;
  onRequireLogin(): void;
  onGoAdd(): void;
}

function timeOf(iso: string): number {
  const at = new Date(iso).getTime();
  return Number.isNaN(at) ? 0 : at;
}

/** Index after the last message at or before `time` (0 when none is). */
function placeAt(messages: readonly ChatMessage[], time: number): number {
  let at = 0;
  messages.forEach((message, index) => {
    if (timeOf(message.createdAt) <= time) at = index + 1;
  });
  return at;
}

function markEnteredToday(): boolean {
  const key = AI_ENTERED_PREFIX + localDay();
  try {
    if (sessionStorage.getItem(key) === "1") return false;
    sessionStorage.setItem(key, "1");
  } catch {
    // the marker only saves a scroll
  }
  return true;
}

export function AiPanel(props: AiPanelProps) {
  const { userId, authenticated, briefings, briefingsLoading, stockReferences, prefill, anomaly } = props;
  const bus = useEventBus();
  const onRequireLogin = props.onRequireLogin;
  const conversation = useAiConversation({
    enabled: authenticated && userId !== null,
    userId,
    bus,
    stockReferences,
    onRequireLogin,
    onCompleted: (queryId, latencyMs) => bus.publish("ai.query-completed", { queryId, latencyMs }),
  });
  const { messages, requestState, quotaBlocked, historyLoading, hasMore, prepending } = conversation;
  const busy = requestState !== "idle";

  const [text, setText] = useState("");
  const [acknowledged, setAcknowledged] = useState(() => (userId ? hasAcknowledgedDisclaimer(userId) : true));
  const list = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const stick = useRef(true);
  const heightBeforePrepend = useRef<number | null>(null);

  // ---- scrolling ---------------------------------------------------------------
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    if (heightBeforePrepend.current !== null && !prepending) {
      el.scrollTop += el.scrollHeight - heightBeforePrepend.current;
      heightBeforePrepend.current = null;
      return;
    }
    if (stick.current && !prepending) el.scrollTop = el.scrollHeight;
  }, [messages, prepending]);

  // The briefing card and the anomaly panel are placed by time, often last:
  // one that arrives or grows is followed like a message.
  useLayoutEffect(() => {
    const el = list.current;
    if (el && stick.current && !prepending && heightBeforePrepend.current === null) el.scrollTop = el.scrollHeight;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [anomaly.alerts, briefings]);

  useEffect(() => {
    if (!markEnteredToday()) return undefined;
    const frame = requestAnimationFrame(() => {
      if (list.current) list.current.scrollTop = list.current.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, []);

  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    stick.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
    if (el.scrollTop <= TOP_LOAD_PX && hasMore && !historyLoading && heightBeforePrepend.current === null) {
      heightBeforePrepend.current = el.scrollHeight;
      void conversation.loadEarlier().finally(() => {
        // nothing came: forget the mark so a later scroll can ask again
        if (heightBeforePrepend.current !== null && list.current?.scrollHeight === heightBeforePrepend.current) {
          heightBeforePrepend.current = null;
        }
      });
    }
  };

  // ---- composer ----------------------------------------------------------------
  const resize = useCallback(() => {
    const el = input.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(60, Math.max(20, el.scrollHeight))}px`;
  }, []);
  useLayoutEffect(resize, [text, resize]);

  const submit = useCallback(
    (override?: string, briefing: BriefingRef | null = null, stock: StockReference | null = null) => {
      const question = (override ?? text).trim();
      if (!authenticated) return onRequireLogin();
      if (quotaBlocked) return;
      if (question === "" || questionLength(question) > AI_MESSAGE_MAX_CHARS || busy) return;
      setText("");
      stick.current = true;
      trackAiEvent("ai_query", { source: stock ? "stock_context" : "free_input" });
      void conversation.send(question, briefing, stock);
    },
    [text, authenticated, onRequireLogin, quotaBlocked, busy, conversation],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (submitsOnEnter(event) && !event.shiftKey) {
      event.preventDefault();
      submit();
    }
  };

  // A question handed in from elsewhere (the detail view, the context menu).
  const onPrefillConsumed = props.onPrefillConsumed;
  useEffect(() => {
    if (!prefill) return undefined;
    const timer = setTimeout(() => {
      setText(prefill.text);
      onPrefillConsumed();
      requestAnimationFrame(() => {
        const el = input.current;
        if (!el) return;
        el.focus();
        el.setSelectionRange(el.value.length, el.value.length);
      });
    }, 0);
    return () => clearTimeout(timer);
  }, [prefill, onPrefillConsumed]);

  // ---- timeline ----------------------------------------------------------------
  const ask = (question: string, stock?: StockReference | null) => submit(question, null, stock ?? null);
  const showBriefing = briefings.length > 0;
  const showAnomaly = anomaly.alerts.length > 0;
  const briefingTime = Math.max(0, ...briefings.map((b) => briefingSlotTime(b.day, b.slot)));
  const anomalyTime = Math.max(0, ...anomaly.alerts.map((a) => timeOf(a.created_at)));
  const briefingAt = showBriefing ? placeAt(messages, briefingTime) : -1;
  const anomalyAt = showAnomaly ? placeAt(messages, anomalyTime) : -1;

  const briefingCard = (
    <BriefingCard
      key="briefing"
      briefings={briefings}
      loading={briefingsLoading}
      signedIn={authenticated}
      markRead={props.onMarkBriefingRead}
      onFollowUp={(question, briefing) => submit(question, briefing)}
    />
  );
  const anomalyPanel = (
    <AnomalyPanel
      key="anomaly"
      active={anomaly.active}
      items={anomaly.alerts}
      loadingMore={anomaly.loadingMore}
      hasMore={anomaly.hasMore}
      hasWatchlist={props.hasWatchlist}
      loadMore={anomaly.onLoadMore}
      markRead={anomaly.onMarkRead}
    />
  );
  const insertsAt = (index: number): ReactNode[] => {
    const out: ReactNode[] = [];
    const both = briefingAt === index && anomalyAt === index;
    if (both && anomalyTime < briefingTime) out.push(anomalyPanel, briefingCard);
    else {
      if (briefingAt === index) out.push(briefingCard);
      if (anomalyAt === index) out.push(anomalyPanel);
    }
    return out;
  };

  const empty = messages.length === 0 && !historyLoading;
  const placeholder = !authenticated ? "登录后可使用 AI 助手" : quotaBlocked ? "今日次数已用完" : "尽管问…";
  const ready = text.trim() !== "";

  return (
    <div className="ai-panel">
      <div className="ai-chat-list" ref={list} onScroll={onScroll}>
        {historyLoading ? (
          <div className="ai-history-loading" role="status" aria-label="加载历史记录">
            <span className="ai-spinner" aria-hidden="true" />
          </div>
        ) : null}
        {!historyLoading && !hasMore && messages.length > 0 ? <p className="ai-history-end">上滑查看历史记录</p> : null}
        {insertsAt(0)}
        {messages.map((message, index) => (
          <Fragment key={message.id}>
            <AiMessageItem message={message} requestState={requestState} onRetry={conversation.retry} onAsk={ask} />
            {insertsAt(index + 1)}
          </Fragment>
        ))}
        {empty ? (
          <div className="ai-welcome">
            <p className="ai-welcome-title">我是Tavelund AI</p>
            <div className="ai-quick-entries">
              {AI_QUICK_ENTRIES.map((entry) => (
                <button type="button" key={entry.label} onClick={() => (authenticated ? submit(entry.question) : onRequireLogin())}>
                  {entry.label}
                </button>
              ))}
            </div>
          </div>
        ) : null}
      </div>
      <div className="ai-composer">
        <div className="ai-composer-pill">
          <textarea
            ref={input}
            rows={1}
            value={text}
            maxLength={AI_MESSAGE_MAX_CHARS}
            placeholder={placeholder}
            aria-label="向 AI 提问"
            disabled={!authenticated || quotaBlocked || busy}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={onKeyDown}
          />
          {busy ? (
            <button type="button" className="ai-send ai-stop" aria-label="停止生成" onClick={conversation.stop}>
              <span className="ai-stop-square" />
            </button>
          ) : (
            <button type="button" className={ready ? "ai-send is-ready" : "ai-send"} aria-label="发送" disabled={!ready} onClick={() => submit()}>
              <svg viewBox="0 0 16 16" width="10" height="10" aria-hidden="true">
                <path d="M8 13V3M3.5 7.5 8 3l4.5 4.5" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
              </svg>
            </button>
          )}
        </div>
        {!authenticated ? (
          <button type="button" className="ai-composer-cover" aria-label="登录后使用 AI 助手" onClick={onRequireLogin} />
        ) : null}
      </div>
      {authenticated && userId && !acknowledged ? (
        <AiDisclaimerDialog userId={userId} onAcknowledged={() => setAcknowledged(true)} />
      ) : null}
    </div>
  );
}
