// The page's watchlist: which assets the user follows, their order and pins,
// and the latest quote of each, kept fresh through the gateway on the
// trading clock. The cloud synchronisation and the analytics are seams
// (`CloudWatchlistSync`, `WatchlistAnalytics`) filled in by the account code.

import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { isPageHidden, onPageVisibilityChange } from "../shell/pageVisibility";
import {
  SourceError,
  normalizeAssetKey,
  parseLegacyStockCode,
  toAssetId,
  type AssetKey,
} from "./assets";
import { MAX_BATCH_SIZE, marketGateway, type MarketGateway } from "./gateway";
import type { AssetQuote } from "./quoteTypes";
import { HK_US_QUOTES_FLAG, featureFlagRegistry, type FlagReader } from "./shellServices";
import {
  WATCHLIST_STORAGE_KEY,
  assetIdSetKey,
  buildRowsFromEntries,
  cloudWatchlistKey,
  defaultWatchlistEntries,
  hasCachedQuote,
  insertAfterPinned,
  mergeQuoteIntoRow,
  normalizeRowOrder,
  parseWatchlistEntry,
  placeholderRow,
  readWatchlistArchive,
  reorderRows,
  resolveAssetIdText,
  toArchiveEntry,
  togglePinRows,
  watchlistPollInterval,
  withRowFields,
  type WatchlistArchive,
  type WatchlistEntry,
  type WatchlistStock,
} from "./watchlist";
import { createWatchlistArchiveWriter } from "./watchlistArchiveWriter";

export const WATCHLIST_REFETCH_SPACING_MS = 5000;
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

export interface WatchlistAnalytics {
  trackWatchlistAdd(props: { code: string; market: string; source: string }): void;
  track(event: "watchlist_remove" | "watchlist_pin" | "watchlist_reorder", props?: Record<string, unknown>): void;
}

export interface UseStocksDeps {
  /**
   * Hand quote changes to the views while the page is hidden too (a view
   * that stays on screen then, as the ticker window does). Otherwise a
   * hidden page keeps its rows current without rendering them, and shows
   * them when it is seen again.
   */
  renderWhileHidden?: boolean;
  gateway?: MarketGateway;
  flags?: FlagReader;
  cloudSync?: CloudWatchlistSync;
  analytics?: WatchlistAnalytics;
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

const NO_ANALYTICS: WatchlistAnalytics = { trackWatchlistAdd: () => {}, track: () => {} };

export interface AddStockOptions {
  name?: string;
  prevClose?: number;
  source?: string;
}

export interface UseStocksResult {
  stocks: WatchlistStock[];
  loading: boolean;
  usingMock: boolean;
  cloudSyncReady: boolean;
  addStock(asset: unknown, options?: AddStockOptions): boolean;
  removeStock(asset: string, options?: { source?: string }): void;
  togglePin(asset: string): void;
  reorderStock(asset: string, targetIndex: number): void;
  clearAll(): void;
  hasStock(asset: unknown): boolean;
  refresh(rows?: readonly WatchlistStock[]): Promise<void>;
  /** The current rows, also while a hidden page has not handed their latest quotes to the views. */
  latestRows(): readonly WatchlistStock[];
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

function validEntries(archive: WatchlistArchive): WatchlistEntry[] | null {
  return archive.status === "valid" ? archive.entries : null;
}

function isUnreadable(archive: WatchlistArchive): boolean {
  return archive.status === "malformed" || archive.status === "unavailable";
}

/** Same assets in the same order with the same pins: only quotes differ. */
function sameList(a: readonly WatchlistStock[], b: readonly WatchlistStock[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) {
    if (a[i].assetId !== b[i].assetId || a[i].pinned !== b[i].pinned || a[i].order !== b[i].order) return false;
  }
  return true;
}

function safely(action: () => void): void {
  try {
    action();
  } catch {
    // Analytics never disturb the watchlist.
  }
}

export function useStocks(
  userId: string | null,
  accessToken: string | null,
  authLoading: boolean,
  deps: UseStocksDeps = {},
): UseStocksResult {
  const gateway = deps.gateway ?? marketGateway;
  const flags = deps.flags ?? featureFlagRegistry;
  const cloudSync = deps.cloudSync ?? NO_CLOUD_SYNC;
  const analytics = deps.analytics ?? NO_ANALYTICS;

  const [stocks, setStocks] = useState<WatchlistStock[]>([]);
  const [loading, setLoading] = useState(true);
  const [usingMock, setUsingMockState] = useState(true);
  // A poll that leaves the flag as it was renders nothing (React may render once to find that out).
  const usingMockNow = useRef(true);
  const setUsingMock = useCallback((value: boolean) => {
    if (usingMockNow.current === value) return;
    usingMockNow.current = value;
    setUsingMockState(value);
  }, []);
  const [readyUser, setReadyUser] = useState<string | null>(null);

  const mounted = useRef(false);
  const rowsRef = useRef<WatchlistStock[]>([]);
  const generation = useRef(0);
  const listVersion = useRef(0);
  const idSet = useRef("");
  const storageKey = useRef(WATCHLIST_STORAGE_KEY);
  const writeProtected = useRef(false);
  const changesAllowed = useRef(false);
  const inFlight = useRef(new Map<string, Promise<void>>());
  const session = useRef<CloudSyncSession | null>(null);
  const syncReady = useRef(false);
  const signedInUser = useRef<string | null>(null);
  const [archive] = useState(createWatchlistArchiveWriter);

  const deps$ = useRef({ gateway, flags, analytics });
  deps$.current = { gateway, flags, analytics };
  const renderWhileHidden = useRef(false);
  renderWhileHidden.current = deps.renderWhileHidden === true;
  // The rows the views were last given; behind rowsRef while a hidden page holds quote changes back.
  const shownRows = useRef<WatchlistStock[]>([]);

  // The request a refresh sends, kept while no row's identity can have changed (quotes only).
  const identityVersion = useRef(0);
  const request = useRef<{ version: number; ids: string[]; assets: AssetKey[] } | null>(null);

  const setRows = useCallback((rows: readonly WatchlistStock[], persist: boolean, quotesOnly = false) => {
    // Quotes alone never move a row or its pin: the rows are in order already.
    const ordered = quotesOnly ? (rows as WatchlistStock[]) : normalizeRowOrder(rows);
    if (!quotesOnly) identityVersion.current += 1;
    const listChanged = !sameList(ordered, rowsRef.current);
    if (listChanged) {
      const key = assetIdSetKey(ordered);
      if (key !== idSet.current) {
        idSet.current = key;
        listVersion.current += 1;
      }
    }
    rowsRef.current = ordered;
    // A change of the list itself is handed on at once (what follows the
    // list, such as the AI's copy of the codes, goes on while hidden); quotes
    // alone wait until the page is seen.
    if (listChanged || renderWhileHidden.current || !isPageHidden()) {
      shownRows.current = ordered;
      setStocks(ordered);
    }
    if (persist && !writeProtected.current) archive.write(storageKey.current, ordered);
    if (listChanged && syncReady.current && session.current) {
      const current = session.current;
      safely(() => current.rowsChanged(ordered));
    }
  }, [archive]);

  const fetchAll = useCallback(async (assets: AssetKey[]): Promise<AssetQuote[]> => {
    const { gateway: gw, flags: reader } = deps$.current;
    let hkUs = false;
    try {
      hkUs = reader.isEnabled(HK_US_QUOTES_FLAG, false) === true;
    } catch {
      hkUs = false;
    }
    // Switched-off markets stay unquoted instead of failing the whole list,
    // and long lists go in calls the gateway accepts.
    const fetchable = assets.filter((asset) => hkUs || (asset.market !== "hk" && asset.market !== "us"));
    if (fetchable.length === 0) return [];
    const chunks: AssetKey[][] = [];
    for (let i = 0; i < fetchable.length; i += MAX_BATCH_SIZE) chunks.push(fetchable.slice(i, i + MAX_BATCH_SIZE));
    const outcomes = await Promise.allSettled(
      chunks.map((chunk) => gw.fetchQuotes(chunk, { refetchSpacingMs: WATCHLIST_REFETCH_SPACING_MS })),
    );
    const quotes: AssetQuote[] = [];
    let firstError: unknown;
    for (const outcome of outcomes) {
      if (outcome.status === "fulfilled") quotes.push(...outcome.value);
      else if (firstError === undefined) firstError = outcome.reason;
    }
    if (quotes.length === 0 && firstError !== undefined) throw firstError;
    return quotes;
  }, []);

  const refresh = useCallback(
    (rowsArg?: readonly WatchlistStock[]): Promise<void> => {
      const rows = rowsArg ?? rowsRef.current;
      if (rows.length === 0) return Promise.resolve();
      // The current rows' set is idSet by construction; only other rows need their key made.
      const setKey = rows === rowsRef.current ? idSet.current : assetIdSetKey(rows);
      if (setKey !== idSet.current) return Promise.resolve();
      let asked = request.current;
      if (rows !== rowsRef.current || asked === null || asked.version !== identityVersion.current) {
        const byId = new Map<string, AssetKey>();
        for (const row of rows) if (!byId.has(row.assetId)) byId.set(row.assetId, normalizeAssetKey(row) ?? row);
        const ids = [...byId.keys()].sort();
        asked = { version: identityVersion.current, ids, assets: ids.map((id) => byId.get(id)!) };
        if (rows === rowsRef.current) request.current = asked;
      }
      const { ids, assets } = asked;
      const gen = generation.current;
      const version = listVersion.current;
      const requestKey = `${gen}|${version}|${setKey}`;
      const shared = inFlight.current.get(requestKey);
      if (shared) return shared;
      const allowedAtStart = changesAllowed.current;
      const stillValid = () =>
        mounted.current && generation.current === gen && listVersion.current === version && idSet.current === setKey;

      const run = (async () => {
        try {
          const quotes = await fetchAll(assets);
          if (!stillValid()) return;
          if (quotes.length === 0) {
            setUsingMock(true);
            return;
          }
          const byAsset = new Map<string, AssetQuote>();
          for (const quote of quotes) byAsset.set(toAssetId(quote), quote);
          const nowIso = new Date().toISOString();
          let moved = false;
          const merged = rowsRef.current.map((row) => {
            const quote = byAsset.get(row.assetId);
            const next = quote ? mergeQuoteIntoRow(row, quote, nowIso) : row;
            if (next !== row) moved = true;
            return next;
          });
          // Quotes that change no row leave the rows, the views and the stored copy alone.
          if (moved) setRows(merged, allowedAtStart && changesAllowed.current, true);
          setUsingMock(quotes.length < ids.length || quotes.some((quote) => quote.isStale));
        } catch (error) {
          if (!stillValid()) return;
          if (error instanceof SourceError) {
            console.warn(`[useStocks] 行情拉取失败 code=${error.code} source=${error.source}: ${error.message}`);
          } else {
            console.warn("[useStocks] 行情拉取失败", error);
          }
          setUsingMock(true);
        }
      })().finally(() => {
        inFlight.current.delete(requestKey);
      });
      inFlight.current.set(requestKey, run);
      return run;
    },
    [fetchAll, setRows],
  );

  // Rows whose first quote request has settled stop shimmering: without a
  // quote they show "--" beside the list's failure notice.
  const endQuoteLoading = useCallback(
    (settled: (row: WatchlistStock) => boolean) => {
      if (!rowsRef.current.some((row) => row.quoteLoading && settled(row))) return;
      setRows(
        rowsRef.current.map((row) => (row.quoteLoading && settled(row) ? withRowFields(row, { quoteLoading: false }) : row)),
        false,
        true,
      );
    },
    [setRows],
  );

  const showFirstRows = useCallback(
    (entries: readonly WatchlistEntry[], gen: number, persist = false) => {
      const rows = buildRowsFromEntries(entries);
      setRows(rows, persist);
      const carriedQuote = entries.some((entry) => hasCachedQuote(entry));
      setUsingMock(!carriedQuote);
      setLoading(!carriedQuote);
      void refresh(rowsRef.current).then(() => {
        if (!mounted.current || generation.current !== gen) return;
        // Also when other rows carried a stored quote: a row the source never
        // answers would otherwise shimmer, and repaint, for as long as it runs.
        endQuoteLoading(() => true);
        setLoading(false);
      });
    },
    [refresh, setRows, endQuoteLoading],
  );

  // Start and identity changes.
  useEffect(() => {
    mounted.current = true;
    changesAllowed.current = false;
    generation.current += 1;
    const gen = generation.current;
    syncReady.current = false;
    setReadyUser(null);
    session.current?.dispose();
    session.current = null;
    signedInUser.current = null;
    archive.restart();
    storageKey.current = WATCHLIST_STORAGE_KEY;
    writeProtected.current = false;
    let retryTimer: ReturnType<typeof setTimeout> | undefined;
    const isCurrent = () => mounted.current && generation.current === gen;

    if (authLoading) {
      const local = readWatchlistArchive(WATCHLIST_STORAGE_KEY, false);
      showFirstRows(validEntries(local) ?? defaultWatchlistEntries(), gen);
    } else if (!userId || !accessToken) {
      changesAllowed.current = true;
      const local = readWatchlistArchive(WATCHLIST_STORAGE_KEY, true);
      writeProtected.current = isUnreadable(local);
      showFirstRows(validEntries(local) ?? defaultWatchlistEntries(), gen);
    } else {
      const user = userId;
      signedInUser.current = user;
      const context = {
        userId: user,
        accessToken,
        isCurrent,
        applyServerList: (items: readonly unknown[]) => {
          if (!isCurrent()) return;
          setRows(buildRowsFromEntries(carryRowData(items, [rowsRef.current])), true);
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
      storageKey.current = cloudKey;
      writeProtected.current = isUnreadable(cloud);
      changesAllowed.current = true;
      const cloudEntries = validEntries(cloud);
      const localEntries = validEntries(local);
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
      showFirstRows(entries, gen);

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
            if (!isUnreadable(local)) {
              try {
                globalThis.localStorage.removeItem(WATCHLIST_STORAGE_KEY);
              } catch {
                // Left in place; the cloud copy is what is shown now.
              }
            }
            const adopted = carryRowData(items, [cloudEntries ?? [], localEntries ?? [], rowsRef.current]);
            showFirstRows(adopted, gen, true);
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
    }

    return () => {
      if (retryTimer !== undefined) clearTimeout(retryTimer);
      changesAllowed.current = false;
    };
    // The seams are read when a mode starts; only the identity restarts it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [userId, accessToken, authLoading]);

  // Showing the page draws the rows it kept current while hidden, before its first frame.
  useEffect(
    () =>
      onPageVisibilityChange((hidden) => {
        if (hidden || shownRows.current === rowsRef.current) return;
        const rows = rowsRef.current;
        shownRows.current = rows;
        flushSync(() => setStocks(rows));
      }),
    [],
  );

  // Unmount: late results are dropped, the session ends and held quotes are stored.
  useEffect(() => {
    mounted.current = true;
    const flush = () => archive.flush();
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      mounted.current = false;
      session.current?.dispose();
      session.current = null;
      archive.flush();
    };
  }, [archive]);

  // Poll: wait by the rows' own markets, refresh, and only then schedule the next wait.
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const schedule = () => {
      timer = setTimeout(() => {
        void refresh().finally(() => {
          if (!stopped) schedule();
        });
      }, watchlistPollInterval(rowsRef.current));
    };
    schedule();
    return () => {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [refresh]);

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

  const addStock = useCallback(
    (input: unknown, options: AddStockOptions = {}): boolean => {
      if (!changesAllowed.current) return false;
      const asset = typeof input === "string" ? parseLegacyStockCode(input) : normalizeAssetKey(input);
      if (asset === null) return false;
      const assetId = toAssetId(asset);
      if (rowsRef.current.some((row) => row.assetId === assetId)) return false;
      const row = placeholderRow(asset, {
        name: typeof options.name === "string" && options.name.trim().length > 0 ? options.name.trim() : null,
        prevClose: typeof options.prevClose === "number" && Number.isFinite(options.prevClose) ? options.prevClose : null,
      });
      record({ type: "add", asset });
      const source = options.source ?? "unknown";
      safely(() => deps$.current.analytics.trackWatchlistAdd({ code: asset.symbol, market: asset.market, source }));
      setRows(insertAfterPinned(rowsRef.current, row), true);
      const gen = generation.current;
      void refresh(rowsRef.current).then(() => {
        if (mounted.current && generation.current === gen) endQuoteLoading((candidate) => candidate.assetId === assetId);
      });
      return true;
    },
    [record, refresh, setRows, endQuoteLoading],
  );

  const removeStock = useCallback(
    (text: string, options: { source?: string } = {}) => {
      if (!changesAllowed.current) return;
      const assetId = resolveAssetIdText(text);
      const row = rowsRef.current.find((candidate) => candidate.assetId === assetId);
      if (!row) return;
      record({ type: "remove", assetId: row.assetId });
      setRows(
        rowsRef.current.filter((candidate) => candidate.assetId !== row.assetId),
        true,
      );
      safely(() => deps$.current.analytics.track("watchlist_remove", { code: row.code, market: row.market, source: options.source ?? "unknown" }));
    },
    [record, setRows],
  );

  const togglePin = useCallback(
    (text: string) => {
      if (!changesAllowed.current) return;
      const assetId = resolveAssetIdText(text);
      if (assetId === null) return;
      const changed = togglePinRows(rowsRef.current, assetId);
      if (!changed) return;
      const row = changed.rows.find((candidate) => candidate.assetId === assetId)!;
      record({ type: "set-pin", assetId, pinned: changed.pinned });
      setRows(changed.rows, true);
      safely(() => deps$.current.analytics.track("watchlist_pin", { code: row.code, market: row.market, pinned: changed.pinned }));
    },
    [record, setRows],
  );

  const reorderStock = useCallback(
    (text: string, targetIndex: number) => {
      if (!changesAllowed.current) return;
      const assetId = resolveAssetIdText(text);
      if (assetId === null) return;
      const changed = reorderRows(rowsRef.current, assetId, targetIndex);
      if (!changed) return;
      record({ type: "reorder", assetId, targetIndex: changed.targetIndex, pinned: changed.pinned });
      setRows(changed.rows, true);
      safely(() => deps$.current.analytics.track("watchlist_reorder"));
    },
    [record, setRows],
  );

  const clearAll = useCallback(() => {
    if (!changesAllowed.current) return;
    record({ type: "clear" });
    setRows([], true);
  }, [record, setRows]);

  const hasStock = useCallback((input: unknown): boolean => {
    let assetId: string | null;
    if (typeof input === "string") {
      assetId = resolveAssetIdText(input);
    } else {
      const asset = normalizeAssetKey(input);
      assetId = asset ? toAssetId(asset) : null;
    }
    return assetId !== null && rowsRef.current.some((row) => row.assetId === assetId);
  }, []);

  const latestRows = useCallback((): readonly WatchlistStock[] => rowsRef.current, []);

  return {
    stocks,
    loading,
    usingMock,
    cloudSyncReady: readyUser !== null && readyUser === userId && !authLoading && !!accessToken,
    addStock,
    removeStock,
    togglePin,
    reorderStock,
    clearAll,
    hasStock,
    refresh,
    latestRows,
  };
}
