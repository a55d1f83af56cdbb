// Uploads the user's A-share codes (at most 50) so that the AI service can
// personalise its briefings: at once when the watchlist becomes ready, then
// 5 s after the codes last changed; a failed upload is tried again 15 s later.

import { useCallback, useEffect, useRef } from "react";
import { putWatchlistSnapshot } from "./aiApi";

export const SNAPSHOT_DEBOUNCE_MS = 5_000;
export const SNAPSHOT_RETRY_MS = 15_000;
const SNAPSHOT_MAX_CODES = 50;

export function toPrefixedCode(code: unknown): string | null {
  if (typeof code !== "string" || !/^\d{6}$/.test(code)) return null;
  if (code.startsWith("920") || code.startsWith("4") || code.startsWith("8")) return `bj${code}`;
  if (code.startsWith("5") || code.startsWith("6") || code.startsWith("9")) return `sh${code}`;
  return `sz${code}`;
}

interface Memory {
  userId: string | null;
  sentKey: string | null;
  addedCounter: number;
  addedPending: boolean;
}

export function useWatchlistSnapshotSync(
  rows: ReadonlyArray<{ code?: unknown; market?: unknown }>,
  signedIn: boolean,
  ready: boolean,
  userId: string | null,
): (symbol: string) => void {
  const codes = rows
    .filter((row) => row.market !== "hk" && row.market !== "us")
    .map((row) => toPrefixedCode(row.code))
    .filter((code): code is string => code !== null)
    .slice(0, SNAPSHOT_MAX_CODES);
  const key = codes.join(",");
  const memory = useRef<Memory>({ userId: null, sentKey: null, addedCounter: 0, addedPending: false });
  const signedInRef = useRef(signedIn);
  signedInRef.current = signedIn;

  const noteUserAddedStock = useCallback((symbol: string) => {
    if (!signedInRef.current || !/^\d{6}$/.test(symbol)) return;
    memory.current.addedPending = true;
    memory.current.addedCounter += 1;
  }, []);

  useEffect(() => {
    const m = memory.current;
    if (m.userId !== userId) {
      memory.current = { userId, sentKey: null, addedCounter: 0, addedPending: false };
    }
    if (!signedIn || !userId) return undefined;
    if (!ready) {
      memory.current.sentKey = null;
      return undefined;
    }
    const state = memory.current;
    const first = state.sentKey === null;
    if (!first && state.sentKey === key) return undefined;
    state.sentKey = key;
    const list = key === "" ? [] : key.split(",");
    let timer: ReturnType<typeof setTimeout> | undefined;
    let live = true;

    const upload = (retryAllowed: boolean) => {
      const flagged = state.addedPending;
      const counterAtSend = state.addedCounter;
      putWatchlistSnapshot(list, flagged).then(
        () => {
          if (flagged && state.addedCounter === counterAtSend) state.addedPending = false;
        },
        () => {
          if (live && retryAllowed) timer = setTimeout(() => upload(true), SNAPSHOT_RETRY_MS);
        },
      );
    };

    if (first) upload(state.addedPending);
    else timer = setTimeout(() => upload(true), SNAPSHOT_DEBOUNCE_MS);
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [signedIn, ready, userId, key]);

  return noteUserAddedStock;
}
