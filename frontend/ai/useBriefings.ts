// The market briefings the AI service writes three times a trading day:
// today's, else yesterday's, reloaded every minute while the AI tab is shown.

import { useCallback, useEffect, useRef, useState } from "react";
import { fetchBriefings, markBriefingRead, type Briefing } from "./aiApi";
import { localDay } from "./constants";

export const BRIEFING_POLL_MS = 60_000;

export const BRIEFING_SLOTS: ReadonlyArray<{ slot: string; label: string }> = [
  { slot: "am", label: "9:00" },
  { slot: "noon", label: "12:00" },
  { slot: "close", label: "15:00" },
];

export const BRIEFING_SLOT_TIMES: Record<string, string> = { am: "09:00", noon: "12:05", close: "15:10" };

/** Epoch milliseconds at which a slot's briefing stands in the chat timeline; 0 when unreadable. */
export function briefingSlotTime(day: string, slot: string): number {
  const time = BRIEFING_SLOT_TIMES[slot] ?? "09:00";
  const at = new Date(`${day}T${time}:00`).getTime();
  return Number.isNaN(at) ? 0 : at;
}

export interface BriefingsHook {
  briefings: Briefing[];
  loading: boolean;
  hasUnread: boolean;
  reload(): void;
  markRead(day: string, slot: string): void;
}

interface Held {
  owner: string | null;
  briefings: Briefing[];
  loading: boolean;
}

export function useBriefings(active: boolean, userId: string | null): BriefingsHook {
  const [held, setHeld] = useState<Held>({ owner: null, briefings: [], loading: false });
  const userRef = useRef(userId);
  userRef.current = userId;

  const load = useCallback(async (forUser: string) => {
    try {
      let list = await fetchBriefings(localDay());
      if (list.length === 0) list = await fetchBriefings(localDay(new Date(Date.now() - 86_400_000)));
      if (userRef.current !== forUser) return;
      setHeld({ owner: forUser, briefings: list, loading: false });
    } catch {
      if (userRef.current === forUser) setHeld((h) => (h.owner === forUser ? { ...h, loading: false } : h));
    }
  }, []);

  useEffect(() => {
    if (!userId) {
      setHeld({ owner: null, briefings: [], loading: false });
      return undefined;
    }
    const timer = setTimeout(() => {
      setHeld((h) => (h.owner === userId ? { ...h, loading: true } : { owner: userId, briefings: [], loading: true }));
      void load(userId);
    }, 0);
    return () => clearTimeout(timer);
  }, [userId, load]);

  useEffect(() => {
    if (!active || !userId) return undefined;
    const timer = setInterval(() => void load(userId), BRIEFING_POLL_MS);
    return () => clearInterval(timer);
  }, [active, userId, load]);

  const reload = useCallback(() => {
    if (userRef.current) void load(userRef.current);
  }, [load]);

  const markRead = useCallback((day: string, slot: string) => {
    markBriefingRead(day, slot).then(
      () =>
        setHeld((h) => ({
          ...h,
          briefings: h.briefings.map((b) => (b.day === day && b.slot === slot ? { ...b, unread: false } : b)),
        })),
      () => {},
    );
  }, []);

  const mine = userId !== null && held.owner === userId;
  const briefings = mine ? held.briefings : [];
  return {
    briefings,
    loading: userId === null ? false : mine ? held.loading : true,
    hasUnread: briefings.some((b) => b.unread === true),
    reload,
    markRead,
  };
}
