// The signed-in user's messages: the list with cursor paging, the unread
// count refreshed every minute, and read confirmations of shown messages.
// Every answer is applied only under the identity and generation it began.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { fetchUnreadCount, listMessages, markMessagesRead, type Message } from "./messageApi";

export const MESSAGE_UNREAD_POLL_MS = 60000;

interface ListState {
  messages: Message[];
  loading: boolean;
  loadingMore: boolean;
  loaded: boolean;
  hasMore: boolean;
  nextCursor: string | null;
  error: string | null;
}

const EMPTY: ListState = { messages: [], loading: false, loadingMore: false, loaded: false, hasMore: false, nextCursor: null, error: null };

export interface MessageCenterState {
  messages: Message[];
  unreadCount: number;
  loading: boolean;
  loadingMore: boolean;
  loaded: boolean;
  hasMore: boolean;
  error: string | null;
  loadInitial(): Promise<void>;
  loadMore(): Promise<void>;
  refreshUnreadCount(): Promise<void>;
  markDisplayedRead(ids: readonly number[]): Promise<void>;
}

export function useMessageCenter(enabled: boolean, identityKey: string | null): MessageCenterState {
  const [list, setList] = useState<ListState>(EMPTY);
  const [unreadCount, setUnreadCount] = useState(0);
  const identity = useRef<string | null>(identityKey);
  const generation = useRef(0);
  const listRef = useRef<ListState>(EMPTY);
  const marking = useRef(new Set<number>());
  const active = enabled && identityKey !== null;

  const update = useCallback((next: (current: ListState) => ListState) => {
    listRef.current = next(listRef.current);
    setList(listRef.current);
  }, []);

  // An identity change resets everything before the screen is painted.
  useLayoutEffect(() => {
    identity.current = identityKey;
    generation.current += 1;
    marking.current = new Set();
    listRef.current = EMPTY;
    setList(EMPTY);
    setUnreadCount(0);
  }, [identityKey]);

  const isCurrent = (key: string | null, gen: number) => identity.current === key && generation.current === gen;

  const refreshUnreadCount = useCallback(async () => {
    if (!active) return;
    const key = identity.current;
    const gen = generation.current;
    try {
      const count = await fetchUnreadCount();
      if (isCurrent(key, gen)) setUnreadCount(count);
    } catch {
      // The count stays as it was.
    }
  }, [active]);

  useEffect(() => {
    if (!active) {
      setUnreadCount(0);
      return;
    }
    void refreshUnreadCount();
    const timer = setInterval(() => void refreshUnreadCount(), MESSAGE_UNREAD_POLL_MS);
    return () => clearInterval(timer);
  }, [active, identityKey, refreshUnreadCount]);

  const loadInitial = useCallback(async () => {
    generation.current += 1;
    const key = identity.current;
    const gen = generation.current;
    update((s) => ({ ...s, loading: true, loadingMore: false, error: null }));
    try {
      const page = await listMessages(null);
      if (!isCurrent(key, gen)) return;
      update((s) => ({ ...s, messages: page.messages, loading: false, loaded: true, hasMore: page.hasMore, nextCursor: page.nextCursor }));
    } catch (error) {
      if (!isCurrent(key, gen)) return;
      const text = error instanceof Error && error.message ? error.message : "消息加载失败";
      update((s) => ({ ...s, loading: false, loaded: true, error: text }));
    }
  }, [update]);

  const loadMore = useCallback(async () => {
    const current = listRef.current;
    if (!current.hasMore || current.nextCursor === null || current.loading || current.loadingMore) return;
    const key = identity.current;
    const gen = generation.current;
    update((s) => ({ ...s, loadingMore: true, error: null }));
    try {
      const page = await listMessages(current.nextCursor);
      if (!isCurrent(key, gen)) return;
      update((s) => {
        const known = new Set(s.messages.map((m) => m.id));
        const added = page.messages.filter((m) => !known.has(m.id));
        return { ...s, messages: [...s.messages, ...added], loadingMore: false, hasMore: page.hasMore, nextCursor: page.nextCursor };
      });
    } catch (error) {
      if (!isCurrent(key, gen)) return;
      const text = error instanceof Error && error.message ? error.message : "更多消息加载失败";
      update((s) => ({ ...s, loadingMore: false, error: text }));
    }
  }, [update]);

  const markDisplayedRead = useCallback(
    async (ids: readonly number[]) => {
      const unreadShown = new Set(listRef.current.messages.filter((m) => m.unread).map((m) => m.id));
      const chosen = [...new Set(ids)].filter(
        (id) => Number.isSafeInteger(id) && id > 0 && unreadShown.has(id) && !marking.current.has(id),
      );
      if (chosen.length === 0) return;
      const key = identity.current;
      const notes = marking.current;
      for (const id of chosen) notes.add(id);
      try {
        const result = await markMessagesRead(chosen);
        if (identity.current !== key) return;
        const marked = new Set(chosen);
        update((s) => ({
          ...s,
          messages: s.messages.map((m) => (marked.has(m.id) ? { ...m, unread: false, read_at: result.read_at } : m)),
        }));
        await refreshUnreadCount();
      } catch {
        // Left unread; a later showing tries again.
      } finally {
        for (const id of chosen) notes.delete(id);
      }
    },
    [refreshUnreadCount, update],
  );

  return {
    messages: list.messages,
    unreadCount: active ? unreadCount : 0,
    loading: list.loading,
    loadingMore: list.loadingMore,
    loaded: list.loaded,
    hasMore: list.hasMore,
    error: list.error,
    loadInitial,
    loadMore,
    refreshUnreadCount,
    markDisplayedRead,
  };
}
