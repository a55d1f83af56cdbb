// The page's watchlist: which assets the user follows, their order and pins,
// and the latest quote of each, kept fresh through the gateway on the
// trading clock. The cloud synchronisation (`useCloudWatchlistSync`) and the
// analytics are seams (`CloudWatchlistSync`, `WatchlistAnalytics`) filled in
// by the account code.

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
import { useCloudWatchlistSync, type CloudWatchlistSync } from "./useCloudWatchlistSync";
import {
  WATCHLIST_STORAGE_KEY,
  assetIdSetKey,
  buildRowsFromEntries,
  defaultWatchlistEntries,
  hasCachedQuote,
  insertAfterPinned,
  isUnreadableArchive,
  mergeQuoteIntoRow,
  normalizeRowOrder,
  placeholderRow,
  readWatchlistArchive,
  reorderRows,
  resolveAssetIdText,
  sameList,
  togglePinRows,
  validArchiveEntries,
  watchlistPollInterval,
  withRowFields,
  type WatchlistEntry,
  type WatchlistStock,
} from "./watchlist";
import { createWatchlistArchiveWriter } from "./watchlistArchiveWriter";
import { createRowsStore, type RowsStore } from "./rowsStore";
import { wallClockSteps } from "./wallClockSteps";

export const WATCHLIST_REFETCH_SPACING_MS = 5000;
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
  /**
   * Whether a change of quotes alone changes `stocks` (and so renders the
   * caller). When false, `stocks` follows the list itself (its rows, their
   * order and pins) and the views that show quotes read `rowsStore`.
   */
  renderQuoteChanges?: boolean;
  gateway?: MarketGateway;
  flags?: FlagReader;
  cloudSync?: CloudWatchlistSync;
  analytics?: WatchlistAnalytics;
}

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
  /** The rows as the views are handed them, quotes included. */
  rowsStore: RowsStore;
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

  const mounted = useRef(false);
  const rowsRef = useRef<WatchlistStock[]>([]);
  const generation = useRef(0);
  const listVersion = useRef(0);
  const idSet = useRef("");
  const storageKey = useRef(WATCHLIST_STORAGE_KEY);
  const writeProtected = useRef(false);
  const changesAllowed = useRef(false);
  const inFlight = useRef(new Map<string, Promise<void>>());
  // The next fetch follows a step of the wall clock (the poll sets it).
  const expediteQuotes = useRef(false);
  const [archive] = useState(createWatchlistArchiveWriter);
  const cloud = useCloudWatchlistSync(deps.cloudSync);

  const deps$ = useRef({ gateway, flags, analytics });
  deps$.current = { gateway, flags, analytics };
  const renderWhileHidden = useRef(false);
  renderWhileHidden.current = deps.renderWhileHidden === true;
  const renderQuoteChanges = useRef(true);
  renderQuoteChanges.current = deps.renderQuoteChanges !== false;
  // The rows the views were last given; behind rowsRef while a hidden page holds quote changes back.
  const [rowsStore] = useState(() => createRowsStore());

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
      if (listChanged || renderQuoteChanges.current) setStocks(ordered);
      rowsStore.set(ordered);
    }
    if (persist && !writeProtected.current) archive.write(storageKey.current, ordered);
    if (listChanged) cloud.rowsChanged(ordered);
  }, [archive, cloud.rowsChanged, rowsStore]);

  const fetchAll = useCallback(async (assets: AssetKey[]): Promise<AssetQuote[]> => {
    const { gateway: gw, flags: reader } = deps$.current;
    const expedite = expediteQuotes.current;
    expediteQuotes.current = false;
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
      chunks.map((chunk) => gw.fetchQuotes(chunk, expedite ? { refetchSpacingMs: WATCHLIST_REFETCH_SPACING_MS, expedite } : { refetchSpacingMs: WATCHLIST_REFETCH_SPACING_MS })),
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
        // A quote tells the market at some moment of its fetch: stamped with the
        // ask, a fetch sent before a step of the clock is of the time before.
        const askedAt = new Date().toISOString();
        try {
          const quotes = await fetchAll(assets);
          if (!stillValid()) return;
          if (quotes.length === 0) {
            setUsingMock(true);
            return;
          }
          const byAsset = new Map<string, AssetQuote>();
          for (const quote of quotes) byAsset.set(toAssetId(quote), quote);
          let moved = false;
          const merged = rowsRef.current.map((row) => {
            const quote = byAsset.get(row.assetId);
            const next = quote ? mergeQuoteIntoRow(row, quote, askedAt) : row;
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
    cloud.end();
    archive.restart();
    storageKey.current = WATCHLIST_STORAGE_KEY;
    writeProtected.current = false;
    let stopSync: (() => void) | undefined;
    const isCurrent = () => mounted.current && generation.current === gen;

    if (authLoading) {
      const local = readWatchlistArchive(WATCHLIST_STORAGE_KEY, false);
      showFirstRows(validArchiveEntries(local) ?? defaultWatchlistEntries(), gen);
    } else if (!userId || !accessToken) {
      changesAllowed.current = true;
      const local = readWatchlistArchive(WATCHLIST_STORAGE_KEY, true);
      writeProtected.current = isUnreadableArchive(local);
      showFirstRows(validArchiveEntries(local) ?? defaultWatchlistEntries(), gen);
    } else {
      stopSync = cloud.start({ userId, accessToken }, isCurrent, {
        rows: () => rowsRef.current,
        setRows,
        showFirstRows: (entries, persist) => showFirstRows(entries, gen, persist),
        storeUnder: (key, unreadable) => {
          storageKey.current = key;
          writeProtected.current = unreadable;
          changesAllowed.current = true;
        },
      });
    }

    return () => {
      stopSync?.();
      changesAllowed.current = false;
    };
    // The seams are read when a mode starts; only the identity restarts it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [userId, accessToken, authLoading]);

  // Showing the page draws the rows it kept current while hidden, before its first frame.
  useEffect(
    () =>
      onPageVisibilityChange((hidden) => {
        if (hidden || rowsStore.get() === rowsRef.current) return;
        const rows = rowsRef.current;
        flushSync(() => {
          if (renderQuoteChanges.current) setStocks(rows);
          rowsStore.set(rows);
        });
      }),
    [rowsStore],
  );

  // Unmount: late results are dropped, the session ends and held quotes are stored.
  useEffect(() => {
    mounted.current = true;
    const flush = () => archive.flush();
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      mounted.current = false;
      cloud.end();
      archive.flush();
    };
  }, [archive, cloud.end]);

  // Poll: wait by the rows' own markets, refresh, and only then schedule the next wait.
  // Each round compares the clocks (the idle list's only check for a step); a
  // step ends the wait, and the quotes of the new time are asked at once, past
  // the spacing, also after a refresh that was under way.
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stepHeard = false;
    const cycle = () => {
      expediteQuotes.current = stepHeard;
      stepHeard = false;
      void refresh().finally(() => {
        if (stopped) return;
        if (stepHeard) cycle();
        else schedule();
      });
    };
    const schedule = () => {
      timer = setTimeout(() => {
        timer = undefined;
        wallClockSteps.check();
        cycle();
      }, watchlistPollInterval(rowsRef.current));
    };
    schedule();
    const stopListening = wallClockSteps.listen(() => {
      if (stopped) return;
      stepHeard = true;
      // A refresh under way asks again when it ends; the round that checked asks next.
      if (timer === undefined) return;
      clearTimeout(timer);
      timer = undefined;
      cycle();
    });
    return () => {
      stopped = true;
      stopListening();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [refresh]);

  const record = cloud.record;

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
    cloudSyncReady: cloud.readyUser !== null && cloud.readyUser === userId && !authLoading && !!accessToken,
    addStock,
    removeStock,
    togglePin,
    reorderStock,
    clearAll,
    hasStock,
    refresh,
    latestRows,
    rowsStore,
  };
}
