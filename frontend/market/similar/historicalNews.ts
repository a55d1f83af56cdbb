// The announcements published within a week either side of an instant, the
// nearest first, for the similar-history review.

import { invoke, isDesktopShell } from "../../desktop/bridge";
import { chinaDateText } from "./similarHistory";

export interface HistoricalNewsItem {
  id: string;
  title: string;
  publishedAt: number;
  source: string;
  category: string;
}

export const NEWS_WINDOW_DAYS = 7;
export const NEWS_LIMIT = 6;
const DAY_MS = 86_400_000;
const SIX_DIGITS = /^[0-9]{6}$/;

function trimmedText(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

export async function loadHistoricalNews(code: string, instant: number): Promise<HistoricalNewsItem[]> {
  if (typeof code !== "string" || !SIX_DIGITS.test(code)) throw new Error("股票代码格式无效");
  if (!Number.isFinite(instant) || instant <= 0) throw new Error("历史日期无效");
  if (!isDesktopShell()) throw new Error("历史资讯仅在桌面客户端中可用");
  const reply = await invoke("fetch_stock_news", {
    code,
    startDate: chinaDateText(instant - NEWS_WINDOW_DAYS * DAY_MS),
    endDate: chinaDateText(instant + NEWS_WINDOW_DAYS * DAY_MS),
  });
  if (!Array.isArray(reply)) throw new Error("历史资讯返回格式异常");
  const items: HistoricalNewsItem[] = [];
  for (const element of reply) {
    if (typeof element !== "object" || element === null) continue;
    const record = element as Record<string, unknown>;
    const id = trimmedText(record.id);
    const title = trimmedText(record.title);
    const publishedAt = record.publishedAt;
    if (!id || !title || typeof publishedAt !== "number" || !Number.isFinite(publishedAt) || publishedAt <= 0) continue;
    items.push({ id, title, publishedAt, source: trimmedText(record.source) || "东方财富公告", category: trimmedText(record.category) });
  }
  // Array sort is stable, so equal distances keep the reply's order.
  items.sort((a, b) => Math.abs(a.publishedAt - instant) - Math.abs(b.publishedAt - instant));
  return items.slice(0, NEWS_LIMIT);
}
