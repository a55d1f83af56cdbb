// The review panel under the detail toolbar: the matched range, the
// announcements around its start, retry and the hand-over to the assistant.

import type { KlinePeriod } from "../klineLoader";
import type { HistoricalNewsItem } from "./historicalNews";
import { buildSimilarHistoryPrompt, type PromptStock } from "./prompt";
import { PERIOD_LONG_LABELS, chinaDateText, stripNamePrefix, type SimilarHistoryMatch } from "./similarHistory";

export type SimilarHistoryState = "idle" | "loading" | "ready" | "error";

export interface SimilarHistoryPanelProps {
  stock: PromptStock;
  period: KlinePeriod;
  match: SimilarHistoryMatch | null;
  news: readonly HistoricalNewsItem[];
  state: SimilarHistoryState;
  error: string | null;
  onClose: () => void;
  onRetry: () => void;
  onAskAi: (question: string) => void;
  /** An index row: no announcements are looked up, so none are reported missing. */
  historyOnly?: boolean;
}

export function SimilarHistoryPanel({ stock, period, match, news, state, error, onClose, onRetry, onAskAi, historyOnly = false }: SimilarHistoryPanelProps) {
  return (
    <section className="similar-history-panel" aria-label="历史相似走势回顾">
      <div className="similar-history-head">
        <span className="similar-history-title">{historyOnly ? "历史相似走势" : "当时的消息"}</span>
        {match && (
          <span className="similar-history-range">
            {chinaDateText(match.sourceStartTs)}—{chinaDateText(match.sourceEndTs)} · {PERIOD_LONG_LABELS[period]}
          </span>
        )}
        <span className="similar-history-actions">
          {match && (
            <button type="button" className="similar-history-ask" onClick={() => onAskAi(buildSimilarHistoryPrompt(stock, period, match, news))}>
              问 AI ↳
            </button>
          )}
          <button type="button" className="similar-history-close" aria-label="收起历史相似回顾" onClick={onClose}>
            收起
          </button>
        </span>
      </div>
      {state === "loading" && <p className="similar-history-status">正在检索同期公开公告…</p>}
      {state === "error" && (
        <p className="similar-history-status is-error">
          {error}
          <button type="button" className="similar-history-retry" onClick={onRetry}>
            {match ? "重试资讯" : "重试"}
          </button>
        </p>
      )}
      {state === "ready" && news.length === 0 && !historyOnly && <p className="similar-history-status">相似段起点前后 7 日暂无公开公告</p>}
      {news.length > 0 && (
        <ul className="similar-history-news">
          {news.slice(0, 3).map((item) => (
            <li key={item.id} className="similar-history-news-item">
              <span className="similar-history-news-date">{chinaDateText(item.publishedAt).slice(5)}</span>
              <span className="similar-history-news-title" title={item.title}>
                {stripNamePrefix(item.title, stock.name)}
              </span>
              <span className="similar-history-news-kind">{item.category || item.source}</span>
            </li>
          ))}
        </ul>
      )}
      <p className="similar-history-note">灰蓝虚线仅叠加归一化历史形态；不含后续收益、概率或方向推断。</p>
    </section>
  );
}
