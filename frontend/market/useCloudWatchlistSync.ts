// A signed-in user's watchlist kept in step with the account service through
// the `CloudWatchlistSync` seam: one session per identity, a start list that
// is the cloud copy with the changes the service has not acknowledged replayed
// onto it, a first synchronisation tried again until it succeeds, and every
// later change and list handed to the session. `useStocks` owns the rows.

import { useCallback, useRef, useState } from "react";
import { normalizeAssetKey, type AssetKey } from "./assets";
import {
  WATCHLIST_STORAGE_KEY,
  buildRowsFromEntries,
  cloudWatchlistKey,
  isUnreadableArchive,
  parseWatchlistEntry,
  readWatchlistArchive,
  toArchiveEntry,
  validArchiveEntries,
  type WatchlistEntry,
  type WatchlistStock,
} from "./watchlist";

export const WATCHLIST_SYNC_RETRY_MS = 15000;

/** One change not yet acknowledged by the account service. */
export type PendingWatchlistOp =
  | { type: "clear" }
  | { type: "add"; asset: AssetKey }
  | { type: "remove"; assetId: string }
  | { type: "set-pin"; assetId: string; pinned: boolean }
  | { type: "reorder"; assetId: string; targetIndex: number; pinned: boolean };

/** A list item as exchanged with the cloud synchronisation: identity, code, pin and order. */
export type CloudListItem = AssetKey & { code: string; pinned: boolean; order: number };

export interface CloudSyncContext {
  userId: string;
  accessToken: string;
  /** False once the hook's identity changed or it unmounted; nothing may be applied then. */
  isCurrent(): boolean;
  /** Lets a save replace the rows with the list the service confirmed (row data is carried over). */
  applyServerList(items: readonly unknown[]): void;
}

export interface CloudSyncSession {
  /** The user's stored pending operations, oldest first. */
  pendingOps(): readonly PendingWatchlistOp[];
  /** Replays the pending operations onto a list of items. */
  replayPending(items: readonly CloudListItem[]): readonly unknown[];
  /** Appends a change to the pending log and stores the log. */
  record(op: PendingWatchlistOp): void;
  /** The first synchronisation: resolves with the service's list once adopted, rejects on failure. */
  firstSync(deviceItems: readonly CloudListItem[]): Promise<readonly unknown[]>;
  /** Called with every new list once the first synchronisation succeeded. */
  rowsChanged(rows: readonly WatchlistStock[]): void;
  /** Ends the session: pending timers stop, late replies are dropped. */
  dispose(): void;
}

export interface CloudWatchlistSync {
  open(context: CloudSyncContext): CloudSyncSession;
}

/** Without the account code there is no service to synchronise with. */
const NO_CLOUD_SYNC: CloudWatchlistSync = {
  open: () => ({
    pendingOps: () => [],
    replayPending: (items) => items,
    record: () => {},
    firstSync: () => new Promise<readonly unknown[]>(() => {}),
    rowsChanged: () => {},
    dispose: () => {},
  }),
};

/** What the synchronisation needs of the watchlist it keeps in step. */
export interface SyncedWatchlist {
  /** The rows shown now. */
  rows(): readonly WatchlistStock[];
  /** Shows rows; `persist` stores them as well. */
  setRows(rows: readonly WatchlistStock[], persist: boolean): void;
  /** Shows a start list and takes its first quotes; `persist` stores it as well. */
  showFirstRows(entries: readonly WatchlistEntry[], persist?: boolean): void;
  /** From now the list is stored under `key` (never over a copy that could not be read) and may change. */
  storeUnder(key: string, unreadable: boolean): void;
}

export interface CloudWatchlistSyncControl {
  /** The user whose first synchronisation has succeeded, null before it. */
  readyUser: string | null;
  /** Opens a signed-in user's session and runs its start; the returned call stops the retries. */
  start(identity: { userId: string; accessToken: string }, isCurrent: () => boolean, list: SyncedWatchlist): () => void;
  /** Ends the session, if any: its timers stop and late replies are dropped. */
  end(): void;
  /** Hands a change of the signed-in user's list to the session. */
  record(op: PendingWatchlistOp): void;
  /** Hands a new list to the session once the first synchronisation succeeded. */
  rowsChanged(rows: readonly WatchlistStock[]): void;
}

function toCloudItem(entry: WatchlistEntry | WatchlistStock, index: number): CloudListItem {
  const asset = normalizeAssetKey(entry)!;
  return { ...asset, code: asset.symbol, pinned: entry.pinned, order: entry.order ?? index };
}

type RowData = Record<string, unknown>;

/** Server items with the row data of the same asset from the given sources (later ones win). */
function carryRowData(items: readonly unknown[], sources: ReadonlyArray<ReadonlyArray<WatchlistEntry | WatchlistStock>>): WatchlistEntry[] {
  const data = new Map<string, RowData>();
  for (const source of sources) {
    for (const entry of source) data.set(entry.assetId, toArchiveEntry(entry as WatchlistEntry));
  }
  const entries: WatchlistEntry[] = [];
  items.forEach((item) => {
    const identity = parseWatchlistEntry(item);
    if (identity === null) return;
    const base = toArchiveEntry(identity);
    if (identity.order === undefined) delete base.order;
    const merged = parseWatchlistEntry({ ...base, ...pickData(data.get(identity.assetId)) });
    if (merged) entries.push(merged);
  });
  return entries;
}

const DATA_KEYS = ["name", "prevClose", "price", "changeAmount", "changePercent", "open", "high", "low", "volume", "amount", "turnoverRate", "quoteCachedAt"];

function pickData(carried: RowData | undefined): RowData {
  const out: RowData = {};
  if (!carried) return out;
  for (const key of DATA_KEYS) if (carried[key] !== undefined) out[key] = carried[key];
  return out;
}

export function useCloudWatchlistSync(cloudSync: CloudWatchlistSync = NO_CLOUD_SYNC): CloudWatchlistSyncControl {
  const [readyUser, setReadyUser] = useState<string | null>(null);
  const session = useRef<CloudSyncSession | null>(null);
  const syncReady = useRef(false);
  const signedInUser = useRef<string | null>(null);

  const end = useCallback(() => {
    syncReady.current = false;
    setReadyUser(null);
    session.current?.dispose();
    session.current = null;
    signedInUser.current = null;
  }, []);

  const start = useCallback(
    (identity: { userId: string; accessToken: string }, isCurrent: () => boolean, list: SyncedWatchlist): (() => void) => {
      const user = identity.userId;
      signedInUser.current = user;
      const context = {
        userId: user,
        accessToken: identity.accessToken,
        isCurrent,
        applyServerList: (items: readonly unknown[]) => {
          if (!isCurrent()) return;
          list.setRows(buildRowsFromEntries(carryRowData(items, [list.rows()])), true);
        },
      };
      let current: CloudSyncSession;
      try {
        current = cloudSync.open(context);
      } catch (error) {
        console.warn("[useStocks] 云端自选初始化失败，继续使用本地缓存", error);
        current = NO_CLOUD_SYNC.open(context);
      }
      session.current = current;
      let pending: readonly PendingWatchlistOp[] = [];
      try {
        pending = current.pendingOps();
      } catch {
        pending = [];
      }
      const local = readWatchlistArchive(WATCHLIST_STORAGE_KEY, true);
      const cloudKey = cloudWatchlistKey(user);
      const cloud = readWatchlistArchive(cloudKey, true);
      list.storeUnder(cloudKey, isUnreadableArchive(cloud));
      const cloudEntries = validArchiveEntries(cloud);
      const localEntries = validArchiveEntries(local);
      let entries: WatchlistEntry[];
      if (pending.length === 0) {
        entries = cloudEntries ?? localEntries ?? [];
      } else {
        const items = (cloudEntries ?? []).map(toCloudItem);
        let replayed: readonly unknown[] = items;
        try {
          replayed = current.replayPending(items);
        } catch {
          replayed = items;
        }
        entries = carryRowData(replayed, [cloudEntries ?? []]);
      }
      list.showFirstRows(entries);

      let retryTimer: ReturnType<typeof setTimeout> | undefined;
      const attempt = () => {
        if (!isCurrent()) return;
        const deviceItems = (localEntries ?? []).map(toCloudItem);
        let syncing: Promise<readonly unknown[]>;
        try {
          syncing = current.firstSync(deviceItems);
        } catch (error) {
          syncing = Promise.reject(error);
        }
        syncing.then(
          (items) => {
            if (!isCurrent() || signedInUser.current !== user) return;
            if (!isUnreadableArchive(local)) {
              try {
                globalThis.localStorage.removeItem(WATCHLIST_STORAGE_KEY);
              } catch {
                // Left in place; the cloud copy is what is shown now.
              }
            }
            const adopted = carryRowData(items, [cloudEntries ?? [], localEntries ?? [], list.rows()]);
            list.showFirstRows(adopted, true);
            syncReady.current = true;
            setReadyUser(user);
          },
          (error: unknown) => {
            if (!isCurrent()) return;
            if ((error as { code?: unknown } | null)?.code === "WATCHLIST_SYNC_CANCELLED") return;
            console.warn("[useStocks] 云端自选初始化失败，继续使用本地缓存", error);
            syncReady.current = false;
            retryTimer = setTimeout(attempt, WATCHLIST_SYNC_RETRY_MS);
          },
        );
      };
      attempt();
      return () => {
        if (retryTimer !== undefined) clearTimeout(retryTimer);
      };
    },
    [cloudSync],
  );

  const record = useCallback((op: PendingWatchlistOp) => {
    const current = session.current;
    if (current && signedInUser.current !== null) {
      try {
        current.record(op);
      } catch (error) {
        console.warn("[useStocks] 待同步操作记录失败", error);
      }
    }
  }, []);

  const rowsChanged = useCallback((rows: readonly WatchlistStock[]) => {
    const current = session.current;
    if (!syncReady.current || !current) return;
    try {
      current.rowsChanged(rows);
    } catch {
      // A failing session never disturbs the watchlist.
    }
  }, []);

  return { readyUser, start, end, record, rowsChanged };
}
