// The anomaly feed of the user's stocks, shown inside the AI timeline.

import { useEffect, useState } from "react";
import { AI_CONTENT_DISCLAIMER, type AnomalyAlert } from "../alerts/anomalyApi";
import { trackAiOncePerSession } from "./aiHost";

export const ANOMALY_TYPE_LABELS: Record<string, string> = {
  fund_inflow: "资金流入",
  fund_outflow: "资金流出",
  limit_up: "涨停",
  limit_down: "跌停",
  dragon_tiger: "龙虎榜",
  important_announcement: "重要公告",
};

const CHINA_TIME = new Intl.DateTimeFormat("en-GB", {
  timeZone: "Asia/Shanghai",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

/** "MM-DD HH:mm" in China time; empty for an unreadable time. */
export function formatAnomalyTime(iso: string): string {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return "";
  const part = (type: string) => CHINA_TIME.formatToParts(at).find((p) => p.type === type)?.value ?? "";
  return `${part("month")}-${part("day")} ${part("hour")}:${part("minute")}`;
}

export interface AnomalyPanelProps {
  active: boolean;
  items: readonly AnomalyAlert[];
  loadingMore: boolean;
  hasMore: boolean;
  hasWatchlist: boolean;
  loadMore(): void;
  markRead(ids: number[]): void;
}

export function AnomalyPanel({ active, items, loadingMore, hasMore, hasWatchlist, loadMore, markRead }: AnomalyPanelProps) {
  const [expanded, setExpanded] = useState(false);
  const unread = items.filter((item) => item.unread);

  useEffect(() => {
    if (!expanded || !active || items.length === 0) return;
    trackAiOncePerSession("anomaly_view", "anomaly_view");
    const ids = items.filter((item) => item.unread).map((item) => Number(item.id));
    if (ids.length) markRead(ids);
  }, [expanded, active, items, markRead]);

  return (
    <section className="ai-anomaly-panel">
      <button type="button" className="ai-anomaly-heading" aria-expanded={expanded} onClick={() => setExpanded((e) => !e)}>
        <span>{expanded || items.length === 0 ? "异动盯梢" : `异动盯梢 · ${items[0].summary}`}</span>
        {unread.length ? <span className="ai-unread-dot" aria-label="有新异动" /> : null}
      </button>
      {!hasWatchlist ? (
        <p className="ai-anomaly-empty">添加自选股后开始盯梢</p>
      ) : expanded ? (
        <>
          <ul className="ai-anomaly-list">
            {items.map((item) => (
              <li key={item.id}>
                <span className="ai-anomaly-type">{ANOMALY_TYPE_LABELS[item.type] ?? item.type}</span>
                <time>{formatAnomalyTime(item.created_at)}</time>
                <p>{item.summary}</p>
              </li>
            ))}
          </ul>
          {hasMore ? (
            <button type="button" className="ai-anomaly-more" disabled={loadingMore} onClick={loadMore}>
              {loadingMore ? "正在加载…" : "加载更多历史"}
            </button>
          ) : null}
        </>
      ) : null}
      {expanded ? <p className="ai-disclaimer">{AI_CONTENT_DISCLAIMER}</p> : null}
    </section>
  );
}
