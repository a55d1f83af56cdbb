// One message of the AI timeline: the user's question as typed, or the
// assistant's answer with its state, card, copy button and time.

import { useEffect, useRef, useState } from "react";
import { answerCopyText } from "./answerSources";
import { AnswerContent } from "./AnswerContent";
import { wholeSoFar } from "./answerTail";
import { AI_DISCLAIMER, AI_UNFINISHED_NOTICE } from "./constants";
import type { StockReference } from "./marketData";
import { opensJsonDocument } from "./structured";
import { DeepAnalysisCard, PriceAlertFactCard, StockAnomalyCard } from "./StructuredCards";
import type { ChatMessage, RequestState } from "./useAiConversation";

export const COPIED_MS = 1_200;

/** Local "HH:mm" today, else "MM-DD HH:mm"; empty when unreadable. */
export function formatMessageTime(iso: string, now: Date = new Date()): string {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return "";
  const two = (n: number) => String(n).padStart(2, "0");
  const time = `${two(at.getHours())}:${two(at.getMinutes())}`;
  return at.toDateString() === now.toDateString() ? time : `${two(at.getMonth() + 1)}-${two(at.getDate())} ${time}`;
}

export interface AiMessageItemProps {
  message: ChatMessage;
  requestState: RequestState;
  onRetry(message: ChatMessage): void;
  onAsk(question: string, stock?: StockReference | null): void;
}

function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      // nothing to tell: the text stays on screen
    }
  };
  return (
    <button type="button" className="ai-copy" onClick={() => void copy()}>
      {copied ? "已复制" : "复制回答"}
    </button>
  );
}

function StructuredAnswer({ message, onAsk }: Pick<AiMessageItemProps, "message" | "onAsk">) {
  const doc = message.structured;
  if (!doc) return null;
  if (doc.kind === "stock_anomaly") return <StockAnomalyCard document={doc} onFollowUp={(q) => onAsk(q)} />;
  if (doc.kind === "deep_analysis") return <DeepAnalysisCard document={doc} />;
  return <PriceAlertFactCard document={doc} onFollowUp={(q, stock) => onAsk(q, stock)} />;
}

function Preparing() {
  return (
    <p className="ai-preparing">
      <span className="ai-spinner" aria-hidden="true" />
      正在为您准备精确的信息…
    </p>
  );
}

function Tools({ copyText, createdAt }: { copyText: string; createdAt: string }) {
  return (
    <div className="ai-message-tools">
      <CopyButton text={copyText} />
      <time>{formatMessageTime(createdAt)}</time>
    </div>
  );
}

export function AiMessageItem({ message, requestState, onRetry, onAsk }: AiMessageItemProps) {
  if (message.role === "user") {
    return (
      <div className="ai-message ai-message-user">
        <div className="ai-bubble">{message.content}</div>
      </div>
    );
  }
  if (message.status === "pending") {
    return (
      <div className="ai-message ai-message-assistant" data-status="pending">
        {requestState === "sending" ? <Preparing /> : null}
      </div>
    );
  }
  if (message.status === "error") {
    return (
      <div className="ai-message ai-message-assistant" data-status="error">
        <button type="button" className="ai-retry" onClick={() => onRetry(message)}>
          生成失败 · 点击重试
        </button>
      </div>
    );
  }
  const plain = !message.structured;
  // A streaming or stopped answer never got its completion: its last line may be cut.
  const complete = message.status !== "streaming" && message.status !== "stopped";
  // A structured answer is JSON until its completion makes it a card: while it
  // arrives it is still being prepared, and a stop leaves no answer to show.
  if (!complete && opensJsonDocument(message.content)) {
    if (message.status === "streaming") {
      return (
        <div className="ai-message ai-message-assistant" data-status="streaming">
          <Preparing />
        </div>
      );
    }
    return (
      <div className="ai-message ai-message-assistant" data-status="stopped" tabIndex={-1}>
        <p className="ai-unfinished">{AI_UNFINISHED_NOTICE}</p>
        <p className="ai-stopped">已停止</p>
        <Tools copyText={AI_UNFINISHED_NOTICE} createdAt={message.createdAt} />
      </div>
    );
  }
  // Until the completion, what the text's end has only begun waits for the rest.
  const text = complete ? message.content : wholeSoFar(message.content);
  const showTools = text !== "" && message.status !== "streaming";
  return (
    <div className="ai-message ai-message-assistant" data-status={message.status} tabIndex={-1}>
      {plain ? <AnswerContent content={text} complete={complete} /> : <StructuredAnswer message={message} onAsk={onAsk} />}
      {message.status === "streaming" ? <span className="ai-cursor" aria-hidden="true" /> : null}
      {message.status === "stopped" ? <p className="ai-stopped">已停止</p> : null}
      {plain && (message.status === "done" || message.status === "blocked") ? <p className="ai-disclaimer">{AI_DISCLAIMER}</p> : null}
      {showTools ? <Tools copyText={answerCopyText(text, message.structured, complete)} createdAt={message.createdAt} /> : null}
    </div>
  );
}
