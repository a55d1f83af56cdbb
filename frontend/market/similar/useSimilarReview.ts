// The review's state inside one detail view: opening runs the pure search
// on the loaded bars and then asks for the announcements around the match;
// a request number makes every older answer stale.

import { useCallback, useEffect, useRef, useState } from "react";
import { userFailureText } from "../errorText";
import type { KlineBar, KlinePeriod } from "../klineLoader";
import { loadHistoricalNews, type HistoricalNewsItem } from "./historicalNews";
import type { SimilarHistoryState } from "./SimilarHistoryPanel";
import { SIMILAR_WINDOW_BARS, findSimilarHistory, type SimilarHistoryMatch, type SimilarPeriod } from "./similarHistory";

export interface SimilarReview {
  open: boolean;
  state: SimilarHistoryState;
  error: string | null;
  match: SimilarHistoryMatch | null;
  news: HistoricalNewsItem[];
  start: () => void;
  close: () => void;
}

export interface SimilarReviewSource {
  code: string;
  period: KlinePeriod;
  bars: () => readonly KlineBar[] | null;
  /** An index has no announcements of its own: its code may be a company's. */
  historyOnly: boolean;
}

export function useSimilarReview(source: SimilarReviewSource): SimilarReview {
  const request = useRef(0);
  const latest = useRef(source);
  latest.current = source;
  const [open, setOpen] = useState(false);
  const [state, setState] = useState<SimilarHistoryState>("idle");
  const [error, setError] = useState<string | null>(null);
  const [match, setMatch] = useState<SimilarHistoryMatch | null>(null);
  const [news, setNews] = useState<HistoricalNewsItem[]>([]);

  const start = useCallback(() => {
    const { code, period, bars, historyOnly } = latest.current;
    if (period === "minute") return;
    const number = ++request.current;
    setOpen(true);
    setState("loading");
    setError(null);
    setNews([]);
    const found = findSimilarHistory(bars() ?? [], SIMILAR_WINDOW_BARS[period as SimilarPeriod]);
    if (!found) {
      setMatch(null);
      setState("error");
      setError("历史K线不足，暂时无法比较");
      return;
    }
    setMatch(found);
    if (historyOnly) {
      setState("ready");
      return;
    }
    loadHistoricalNews(code, found.sourceStartTs).then(
      (items) => {
        if (number !== request.current) return;
        setNews(items);
        setState("ready");
      },
      (failure: unknown) => {
        if (number !== request.current) return;
        setState("error");
        setError(userFailureText(failure, "同期公开消息加载失败", "[similar] 同期公开消息加载失败"));
      },
    );
  }, []);

  const close = useCallback(() => {
    request.current += 1;
    setOpen(false);
    setState("idle");
    setError(null);
    setMatch(null);
    setNews([]);
  }, []);

  // Answers that arrive after the view has gone are dropped too.
  useEffect(
    () => () => {
      request.current += 1;
    },
    [],
  );

  return { open, state, error, match, news, start, close };
}
