// The neutral question about a similar stretch handed to the AI assistant.
// Lengths count UTF-16 code units, as the assistant's input limit does.

import type { KlinePeriod } from "../klineLoader";
import type { HistoricalNewsItem } from "./historicalNews";
import { PERIOD_LONG_LABELS, chinaDateText, stripNamePrefix, type SimilarHistoryMatch } from "./similarHistory";

export const PROMPT_MAX_LENGTH = 200;

export interface PromptStock {
  name: string;
  code: string;
}

export function buildSimilarHistoryPrompt(
  stock: PromptStock,
  period: KlinePeriod,
  match: SimilarHistoryMatch,
  news: readonly HistoricalNewsItem[],
): string {
  const range = `${chinaDateText(match.sourceStartTs)}至${chinaDateText(match.sourceEndTs)}`;
  const head = `请只回顾公开事实，不预测：${stock.name}(${stock.code})当前${PERIOD_LONG_LABELS[period]}形态与${range}最相似。`;
  const tail = "请说明当时发生了什么，不讨论后续收益、上涨概率或未来方向。";
  let middle =
    news.length > 0
      ? `同期公告：${news
          .slice(0, 2)
          .map((item) => stripNamePrefix(item.title, stock.name))
          .join("；")}。`
      : "同期未检索到公开公告。";
  const room = Math.max(0, PROMPT_MAX_LENGTH - head.length - tail.length);
  if (middle.length > room) middle = `${middle.slice(0, Math.max(0, room - 1))}…`;
  return `${head}${middle}${tail}`.slice(0, PROMPT_MAX_LENGTH);
}
