// The user panel's "消息中心" page: the user's messages with paging; every
// listed unread message is confirmed read once shown, and a message's web
// link opens in the system browser.

import { useEffect, useMemo, useState } from "react";
import { opener } from "../desktop/plugins";
import type { Message } from "./messageApi";
import type { MessageCenterState } from "./useMessageCenter";
import "./account.css";

export const MESSAGE_KIND_LABELS: Readonly<Record<Message["kind"], string>> = Object.freeze({
  group: "用户群",
  notice: "系统公告",
});

const TIME_FORMAT = new Intl.DateTimeFormat("zh-CN", {
  month: "numeric",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  hour12: false,
});

export function formatMessageTime(text: string): string {
  const time = new Date(text);
  return Number.isNaN(time.getTime()) ? "" : TIME_FORMAT.format(time);
}

/** The address when it is an http or https address, else null. */
export function webLinkOf(text: string | null): URL | null {
  if (text === null) return null;
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:" ? url : null;
  } catch {
    return null;
  }
}

export interface MessageCenterProps {
  messages: MessageCenterState;
}

export function MessageCenter({ messages: center }: MessageCenterProps) {
  const [linkNotice, setLinkNotice] = useState<string | null>(null);
  const { loadInitial, markDisplayedRead } = center;

  useEffect(() => {
    void loadInitial();
  }, [loadInitial]);

  const unreadKey = useMemo(
    () => center.messages.filter((m) => m.unread).map((m) => m.id).join(","),
    [center.messages],
  );
  useEffect(() => {
    if (unreadKey === "") return;
    const ids = unreadKey.split(",").map(Number);
    const frame = requestAnimationFrame(() => void markDisplayedRead(ids));
    return () => cancelAnimationFrame(frame);
  }, [unreadKey, markDisplayedRead]);

  const openLink = async (text: string) => {
    setLinkNotice(null);
    const url = webLinkOf(text);
    if (!url) {
      setLinkNotice("该链接不是可安全打开的网页地址");
      return;
    }
    try {
      await opener.openUrl(url.href);
    } catch {
      setLinkNotice("无法打开系统浏览器，请稍后重试");
    }
  };

  if (center.loading && center.messages.length === 0) {
    return <div className="message-center-loading">消息加载中…</div>;
  }

  return (
    <section className="message-center" aria-label="消息中心">
      {center.error && (
        <div className="message-center-error" role="alert">
          <span>{center.error}</span>
          <button type="button" className="auth-text-button" onClick={() => void loadInitial()}>
            重试
          </button>
        </div>
      )}
      {linkNotice && <div className="message-center-link-notice">{linkNotice}</div>}
      {center.loaded && center.messages.length === 0 && !center.error ? (
        <div className="message-center-empty">暂无消息</div>
      ) : (
        <ul className="message-list">
          {center.messages.map((message) => (
            <li key={message.id} className={`message-card${message.unread ? " unread" : ""}`} data-message-id={message.id}>
              <div className="message-meta">
                <span className="message-kind">{MESSAGE_KIND_LABELS[message.kind]}</span>
                <span className="message-time">{formatMessageTime(message.created_at)}</span>
              </div>
              <div className="message-title">
                {message.unread && <span className="message-unread-dot" aria-label="未读" />}
                {message.title}
              </div>
              <div className="message-body">{message.body}</div>
              {webLinkOf(message.link_url) && (
                <button type="button" className="message-link-button" onClick={() => void openLink(message.link_url!)}>
                  在系统浏览器中打开
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {center.hasMore && (
        <button
          type="button"
          className="message-more-button"
          disabled={center.loadingMore}
          onClick={() => void center.loadMore()}
        >
          {center.loadingMore ? "加载中…" : "查看更多"}
        </button>
      )}
    </section>
  );
}

function isMessageCenterState(value: { unreadCount: number }): value is MessageCenterState {
  const state = value as Partial<MessageCenterState>;
  return Array.isArray(state.messages) && typeof state.loadInitial === "function" && typeof state.markDisplayedRead === "function";
}

/**
 * The app root's entry: its contract types the hook's state by the unread
 * count alone, and hands over the whole state of `useMessageCenter`; any
 * other value shows an empty centre.
 */
export function MessageCenterView({ messages }: { messages: { unreadCount: number } }) {
  if (!isMessageCenterState(messages)) return <div className="message-center-empty">暂无消息</div>;
  return <MessageCenter messages={messages} />;
}
