// The page's copy of the anomaly feed: loaded for the signed-in user, polled
// every minute, paged back on request, marked read, and newly arrived unread
// items announced with one desktop notification per poll. The first load for
// a user is silent: everything in it was there before the user looked.

import { useCallback, useEffect, useRef, useState } from "react";
import {
  AI_CONTENT_DISCLAIMER,
  ANOMALY_HISTORY_DAYS,
  ANOMALY_POLL_MS,
  listAnomalyAlerts,
  markAnomalyAlertsRead,
  type AnomalyAlert,
} from "./anomalyApi";
import { sendSystemNotification } from "./notificationBridge";

export interface AnomalyFeedOptions {
  enabled: boolean;
  active: boolean;
  identityKey: string | null;
  notificationsEnabled: boolean;
  /** Days of history to list; a change starts afresh like a change of user. */
  historyDays?: number;
}

interface FeedState {
  identityKey: string | null;
  alerts: AnomalyAlert[];
  loading: boolean;
  loadingMore: boolean;
  hasMore: boolean;
  nextBefore: string | number | null;
  sinceDay: string | null;
}

export interface AnomalyFeed {
  active: boolean;
  alerts: AnomalyAlert[];
  loading: boolean;
  loadingMore: boolean;
  /** Older pages may be asked for: a user is signed in and the feed is on. */
  historyAllowed: boolean;
  hasMore: boolean;
  sinceDay: string | null;
  hasUnread: boolean;
  reload(): Promise<void>;
  loadMore(): Promise<void>;
  markRead(ids?: readonly number[]): Promise<void>;
}

function emptyState(identityKey: string | null, loading: boolean): FeedState {
  return { identityKey, alerts: [], loading, loadingMore: false, hasMore: false, nextBefore: null, sinceDay: null };
}

export function anomalyNotification(news: readonly AnomalyAlert[]): { title: string; body: string } {
  const first = news[0];
  const more = news.length > 1 ? `（另有 ${news.length - 1} 条）` : "";
  return {
    title: `Tavelund · ${String(first.code).toUpperCase()} 异动`,
    body: `${first.summary}${more}\n${AI_CONTENT_DISCLAIMER}`,
  };
}

export function useAnomalyFeed({
  enabled,
  active,
  identityKey,
  notificationsEnabled,
  historyDays = ANOMALY_HISTORY_DAYS,
}: AnomalyFeedOptions): AnomalyFeed {
  const [state, setStateValue] = useState<FeedState>(() => emptyState(identityKey, enabled && !!identityKey));
  const stateRef = useRef(state);
  const setState = useCallback((next: FeedState | ((prev: FeedState) => FeedState)) => {
    const value = typeof next === "function" ? next(stateRef.current) : next;
    stateRef.current = value;
    setStateValue(value);
  }, []);

  const identityRef = useRef(identityKey);
  const daysRef = useRef(historyDays);
  const enabledRef = useRef(enabled);
  const notifyRef = useRef(notificationsEnabled);
  const lastLoadIdentity = useRef<string | null>(null);
  const seen = useRef(new Set<number>());
  const loadGeneration = useRef(0);
  const pageGeneration = useRef(0);
  enabledRef.current = enabled;

  // A change of the setting voids the load in flight, so its news is not sent.
  useEffect(() => {
    if (notifyRef.current !== notificationsEnabled) loadGeneration.current += 1;
    notifyRef.current = notificationsEnabled;
  }, [notificationsEnabled]);

  const reload = useCallback(async () => {
    const identity = identityRef.current;
    const generation = ++loadGeneration.current;
    pageGeneration.current += 1;
    if (!enabledRef.current || !identity) {
      setState(emptyState(identity, false));
      return;
    }
    const current = () => identityRef.current === identity && loadGeneration.current === generation;
    try {
      const reply = await listAnomalyAlerts(daysRef.current);
      if (!current()) return;
      const incremental = lastLoadIdentity.current === identity;
      const news = incremental ? reply.alerts.filter((item) => item.unread && !seen.current.has(item.id)) : [];
      for (const item of reply.alerts) seen.current.add(item.id);
      lastLoadIdentity.current = identity;

      const shown = stateRef.current;
      if (incremental && shown.identityKey === identity && shown.alerts.length > reply.alerts.length) {
        const fresh = new Set(reply.alerts.map((item) => item.id));
        setState({
          ...shown,
          alerts: [...reply.alerts, ...shown.alerts.filter((item) => !fresh.has(item.id))],
          sinceDay: reply.since_day,
          loading: false,
          loadingMore: false,
        });
      } else {
        setState({
          identityKey: identity,
          alerts: reply.alerts,
          hasMore: reply.has_more,
          nextBefore: reply.next_before,
          sinceDay: reply.since_day,
          loading: false,
          loadingMore: false,
        });
      }

      if (notifyRef.current && news.length > 0) {
        await sendSystemNotification(anomalyNotification(news), () => notifyRef.current && current());
      }
    } catch {
      if (current()) setState((prev) => ({ ...prev, loading: false }));
    }
  }, [setState]);

  useEffect(() => {
    if (identityRef.current !== identityKey || daysRef.current !== historyDays) {
      identityRef.current = identityKey;
      daysRef.current = historyDays;
      lastLoadIdentity.current = null;
      seen.current = new Set();
      loadGeneration.current += 1;
      pageGeneration.current += 1;
    }
    const start = setTimeout(() => {
      setState((prev) =>
        prev.identityKey === identityKey && identityKey !== null
          ? { ...prev, loading: enabled }
          : emptyState(identityKey, enabled && identityKey !== null),
      );
      void reload();
    }, 0);
    const poll = enabled && identityKey ? setInterval(() => void reload(), ANOMALY_POLL_MS) : undefined;
    return () => {
      clearTimeout(start);
      if (poll !== undefined) clearInterval(poll);
    };
  }, [enabled, identityKey, historyDays, reload, setState]);

  const loadMore = useCallback(async () => {
    const identity = identityRef.current;
    const shown = stateRef.current;
    if (!identity || !shown.hasMore || shown.loadingMore || shown.nextBefore === null) return;
    const generation = ++pageGeneration.current;
    setState({ ...shown, loadingMore: true });
    const current = () => identityRef.current === identity && pageGeneration.current === generation;
    try {
      const reply = await listAnomalyAlerts(daysRef.current, shown.nextBefore);
      if (!current()) return;
      setState((prev) => {
        const have = new Set(prev.alerts.map((item) => item.id));
        return {
          ...prev,
          alerts: [...prev.alerts, ...reply.alerts.filter((item) => !have.has(item.id))],
          hasMore: reply.has_more,
          nextBefore: reply.next_before,
          loadingMore: false,
        };
      });
      for (const item of reply.alerts) seen.current.add(item.id);
    } catch {
      if (current()) setState((prev) => ({ ...prev, loadingMore: false }));
    }
  }, [setState]);

  const markRead = useCallback(
    async (ids: readonly number[] = []) => {
      const identity = identityRef.current;
      const valid = [...new Set(ids)].filter((id) => Number.isSafeInteger(id) && id > 0);
      if (valid.length === 0 || !identity) return;
      // An answer in flight would write the items back as unread.
      loadGeneration.current += 1;
      pageGeneration.current += 1;
      setState((prev) => ({ ...prev, loadingMore: false }));
      try {
        await markAnomalyAlertsRead(valid);
      } catch {
        return;
      }
      if (identityRef.current !== identity) return;
      loadGeneration.current += 1;
      const marked = new Set(valid);
      const readAt = new Date().toISOString();
      setState((prev) => ({
        ...prev,
        alerts: prev.alerts.map((item) =>
          marked.has(item.id) ? { ...item, unread: false, read_at: item.read_at ?? readAt } : item,
        ),
      }));
    },
    [setState],
  );

  return {
    active,
    alerts: state.alerts,
    loading: state.loading,
    loadingMore: state.loadingMore,
    historyAllowed: enabled && identityKey !== null,
    hasMore: state.hasMore,
    sinceDay: state.sinceDay,
    hasUnread: state.alerts.some((item) => item.unread),
    reload,
    loadMore,
    markRead,
  };
}
