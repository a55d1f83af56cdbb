// The main window's root: the icon rail, the view of the current tab with the
// navigation bar, the overlays, the toasts, and the sign-in gate that keeps a
// signed-out user to the market and user tabs.

import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import "./app.css";
import { useBusEvent, useEventBus } from "../shell/eventBus";
import { REMOTE_CONFIG_KEYS, useFeatureFlag } from "../shell/featureFlags";
import { useAppSettings } from "../shell/settings";
import type { IndexStripEntry } from "../market/indices";
import { hasReceivedQuote, type WatchlistStock } from "../market/watchlist";
import { AppToast } from "./AppToast";
import { indexMarket, selectDetailStock } from "./detailRecords";
import { IconRail, type AppTab } from "./IconRail";
import { MarketContent, marketContentKind } from "./MarketContent";
import { MotionLayer } from "./MotionLayer";
import { NavBar } from "./NavBar";
import { SIGN_IN_GATE, type GateEntry } from "./signInGate";
import { SupportQrModal } from "./SupportQrModal";
import { alertCreatedToast, alertTriggeredToast, SIGN_IN_TOAST, SUPERSEDED_TOAST, TOAST_MS } from "./toastTexts";
import { useFirstPaintMarks } from "./firstPaintMarks";
import { useTabTransition } from "./useTabTransition";
import { useToasts } from "./useToasts";
import { UserPanel } from "./UserPanel";
import type { AlertFormValues, AuthSession, NotificationNavigationHost, SearchResult } from "./viewContracts";
import {
  accountClient,
  AiPanel,
  AlertForm,
  AlertsPanel,
  bridgeTickerAnalytics,
  drainAlertFactOutbox,
  enqueueAlertFact,
  getAlertService,
  MarketStatusBar,
  SearchPanel,
  setAnalyticsPage,
  SkinPicker,
  StockContextMenu,
  StockDetail,
  trackEvent,
  UpdateToast,
  useAnomalyFeed,
  useAuth,
  useAutostart,
  useBackgroundDrag,
  useBriefings,
  useMessageCenter,
  useNotificationNavigation,
  usePriceAlerts,
  useStocks,
  useTickerWindow,
  useTrayTitleRotation,
  useWatchlistSnapshotSync,
  useWindowGeometryMemory,
} from "./views";

export const OPACITY_REPORT_DELAY_MS = 400;
export const NO_MOTION_AFTER_RESIZE_MS = 140;
export const DELAYED_SEARCH_MS = 90;
export const ALERT_FACT_DRAIN_MS = 30_000;

interface DetailState {
  open: boolean;
  target: string | null;
  index: IndexStripEntry | null;
  fallback: WatchlistStock | null;
  marketOverride: string | null;
  notificationId: string | null;
}

const NO_DETAIL: DetailState = {
  open: false,
  target: null,
  index: null,
  fallback: null,
  marketOverride: null,
  notificationId: null,
};

// Closing keeps target and index: a later switch back shows the same record.
function closedDetail(detail: DetailState): DetailState {
  return { ...detail, open: false, fallback: null, marketOverride: null, notificationId: null };
}

interface ContextMenuState {
  x: number;
  y: number;
  stock: WatchlistStock;
}

function warn(tag: string) {
  return (error: unknown) => console.warn(tag, error);
}

export function App() {
  const bus = useEventBus();
  const auth = useAuth();
  const user = auth.user;
  const userId = user?.id ?? null;
  const signedOut = user === null;
  const needsPhoneBinding = user?.needs_phone_binding === true;
  const alertsEnabled = useFeatureFlag<boolean>(REMOTE_CONFIG_KEYS.FEATURES_PRICE_ALERT_ENABLED, false) === true;
  const settings = useAppSettings({ forceOpaque: signedOut });
  const tabs = useTabTransition();
  const { activeTab, shownTab, phase, activeRef } = tabs;
  const toasts = useToasts();

  const [aiPrefill, setAiPrefill] = useState<{ id: number; text: string } | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [skinPickerOpen, setSkinPickerOpen] = useState(false);
  const [supportQrOpen, setSupportQrOpen] = useState(false);
  const [userPanelMessage, setUserPanelMessage] = useState<string | null>(null);
  const [detail, setDetail] = useState<DetailState>(NO_DETAIL);
  const [alertFormStock, setAlertFormStock] = useState<WatchlistStock | null>(null);
  const [contextMenu, setContextMenu] = useState<ContextMenuState | null>(null);
  const [updateAvailable, setUpdateAvailable] = useState(false);
  const [noMotion, setNoMotion] = useState(false);
  const signedInUserId = useRef<string | null>(null);
  const pendingPageSource = useRef<string | undefined>(undefined);
  const lastReportedPage = useRef<string | null>(null);
  const signedOutRef = useRef(signedOut);
  signedOutRef.current = signedOut;

  // ---- feature hooks ------------------------------------------------------
  const watchlist = useStocks(userId, auth.session?.access_token ?? null, auth.loading);
  const rows = watchlist.stocks;
  const briefings = useBriefings(activeTab === "ai", userId);
  const anomaly = useAnomalyFeed({
    enabled: !signedOut,
    active: activeTab === "ai",
    identityKey: userId,
    historyDays: 30,
    notificationsEnabled: settings.anomalyNotificationsEnabled,
  });
  const messages = useMessageCenter(!signedOut, userId);
  const snapshotReady = !watchlist.loading && !auth.loading && watchlist.cloudSyncReady;
  const markUserAddedStock = useWatchlistSnapshotSync(rows, !signedOut, snapshotReady, userId);
  const priceAlerts = usePriceAlerts(alertsEnabled);
  const autostart = useAutostart();
  const trayRows = useMemo(() => (signedOut ? [] : rows), [signedOut, rows]);
  useWindowGeometryMemory();
  useBackgroundDrag();
  useTrayTitleRotation(trayRows, settings.tickerEnabled, settings.tickerIntervalSec * 1000);
  useTickerWindow(trayRows, settings.tickerEnabled, settings.tickerIntervalSec * 1000);
  useEffect(() => bridgeTickerAnalytics(), []);

  // ---- tabs and the gate --------------------------------------------------
  const closeDetail = useCallback(() => setDetail(closedDetail), []);

  const switchTab = useCallback(
    (tab: AppTab, source?: string) => {
      if (tab === activeRef.current) return;
      pendingPageSource.current = source;
      trackEvent("tab_change", { from: activeRef.current, to: tab });
      setSearchOpen(false);
      setSkinPickerOpen(false);
      setDetail(closedDetail);
      setAlertFormStock(null);
      setContextMenu(null);
      tabs.beginTransition(tab);
    },
    [activeRef, tabs.beginTransition],
  );

  const openUserPanelWithMessage = useCallback(
    (message: string | null, source: string) => {
      setUserPanelMessage(message);
      switchTab("user", source);
    },
    [switchTab],
  );

  /** True when the user is signed out and was sent to sign in. */
  const requireSignIn = useCallback(
    (entry: GateEntry): boolean => {
      if (!signedOutRef.current) return false;
      openUserPanelWithMessage(entry.message, entry.source);
      return true;
    },
    [openUserPanelWithMessage],
  );

  const gatedAction = useCallback(
    (entry: GateEntry, action: () => void) => {
      if (!requireSignIn(entry)) action();
    },
    [requireSignIn],
  );

  const currentPage = detail.open ? "detail" : searchOpen ? "search" : activeTab;
  useEffect(() => {
    if (currentPage === lastReportedPage.current) return;
    lastReportedPage.current = currentPage;
    setAnalyticsPage(currentPage);
    const source = pendingPageSource.current;
    pendingPageSource.current = undefined;
    trackEvent("page_view", { page: currentPage, source });
    if (currentPage === "user") trackEvent("settings_open", { source });
  }, [currentPage]);

  const onRailChange = useCallback(
    (view: AppTab) => {
      if (signedOutRef.current && view === "ai") return void requireSignIn(SIGN_IN_GATE.navAi);
      if (signedOutRef.current && view === "alerts") return void requireSignIn(SIGN_IN_GATE.navAlerts);
      if (view === "alerts" && !alertsEnabled) return;
      switchTab(view, "nav");
    },
    [alertsEnabled, requireSignIn, switchTab],
  );

  // A user who must bind a phone number is kept to the user tab.
  useEffect(() => {
    if (!needsPhoneBinding || activeTab === "user") return undefined;
    const timer = setTimeout(() => switchTab("user", "phone_binding_required"), 0);
    return () => clearTimeout(timer);
  }, [needsPhoneBinding, activeTab, switchTab]);

  // ---- opacity and resizing -----------------------------------------------
  const opacityReport = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(opacityReport.current), []);
  const changeOpacity = useCallback(
    (value: number) => {
      settings.setOpacity(value);
      clearTimeout(opacityReport.current);
      opacityReport.current = setTimeout(() => {
        trackEvent("opacity_change", { value: Math.round(value) });
      }, OPACITY_REPORT_DELAY_MS);
    },
    [settings.setOpacity],
  );

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      setNoMotion(true);
      clearTimeout(timer);
      timer = setTimeout(() => setNoMotion(false), NO_MOTION_AFTER_RESIZE_MS);
    };
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      clearTimeout(timer);
    };
  }, []);

  // ---- session changes ----------------------------------------------------
  const toastsRef = useRef(toasts);
  toastsRef.current = toasts;
  useEffect(() => {
    const { data } = accountClient.onAuthStateChange((event) => {
      if (event === "SIGNED_OUT") {
        setSupportQrOpen(false);
        setDetail(closedDetail);
        setAlertFormStock(null);
        setContextMenu(null);
      } else if (event === "SESSION_SUPERSEDED") {
        setSearchOpen(false);
        setSupportQrOpen(false);
        setSkinPickerOpen(false);
        setDetail(closedDetail);
        setAlertFormStock(null);
        setContextMenu(null);
        setUserPanelMessage(null);
        tabs.jumpTo("user");
        toastsRef.current.showOnce("superseded", SUPERSEDED_TOAST, TOAST_MS.superseded);
      }
    });
    return () => data.subscription.unsubscribe();
  }, [tabs.jumpTo]);

  // ---- price alerts -------------------------------------------------------
  useEffect(() => {
    let cancelled = false;
    const apply = (session: AuthSession | null) => {
      if (cancelled) return;
      const id = session?.user?.id ?? null;
      signedInUserId.current = id;
      const service = getAlertService();
      const run = id && alertsEnabled ? service.start(id) : Promise.resolve().then(() => service.stop());
      run.catch(warn("[app] AlertService start/stop 失败"));
    };
    accountClient
      .getSession()
      .then(({ data }) => apply(data.session))
      .catch(warn("[app] AlertService start/stop 失败"));
    const { data } = accountClient.onAuthStateChange((_event, session) => apply(session));
    return () => {
      cancelled = true;
      data.subscription.unsubscribe();
      getAlertService().stop();
    };
  }, [alertsEnabled]);

  // With the flag off the alert form closes and the alerts tab is left.
  useEffect(() => {
    if (alertsEnabled) return undefined;
    const timer = setTimeout(() => {
      setAlertFormStock(null);
      if (activeRef.current === "alerts") switchTab("market");
    }, 0);
    return () => clearTimeout(timer);
  }, [alertsEnabled, activeTab, activeRef, switchTab]);

  // Entering the alerts view reloads the rules (again for a new user) and marks
  // triggered rules seen, also those that trigger while it is shown.
  const alertsShown = shownTab === "alerts" && alertsEnabled;
  const priceAlertsRef = useRef(priceAlerts);
  priceAlertsRef.current = priceAlerts;
  useEffect(() => {
    if (alertsShown) priceAlertsRef.current.refresh();
  }, [alertsShown, userId]);
  useEffect(() => {
    if (alertsShown) priceAlertsRef.current.markTriggeredRead();
  }, [alertsShown, priceAlerts.rules, priceAlerts.hasUnreadTriggered]);

  useBusEvent("alert.triggered-batch", (payload: unknown) => {
    const batch = payload as { userId?: unknown } | null;
    if (!batch || batch.userId !== signedInUserId.current || signedInUserId.current === null) return;
    Promise.resolve()
      .then(() => enqueueAlertFact(payload, bus))
      .catch(warn("[app] 价格提醒事实入队失败"));
  });

  useEffect(() => {
    if (!userId) return undefined;
    const drain = () => {
      Promise.resolve()
        .then(() => drainAlertFactOutbox(userId, bus))
        .catch(warn("[app] 价格提醒事实发送失败"));
    };
    drain();
    const timer = setInterval(drain, ALERT_FACT_DRAIN_MS);
    window.addEventListener("online", drain);
    return () => {
      clearInterval(timer);
      window.removeEventListener("online", drain);
    };
  }, [userId, bus]);

  useBusEvent("alert.triggered", (payload: unknown) => {
    const p = (payload ?? {}) as Record<string, unknown>;
    toasts.show(alertTriggeredToast(p.code, p.condition, p.target_price, p.actualPrice), TOAST_MS.alertTriggered);
  });

  useBusEvent("updater.update-available", () => setUpdateAvailable(true));

  // ---- overlays -----------------------------------------------------------
  const openSearch = useCallback((source: string) => {
    trackEvent("search_open", { source });
    setSearchOpen(true);
  }, []);

  const openStockDetail = useCallback(
    (row: WatchlistStock, source = "watchlist") =>
      gatedAction(SIGN_IN_GATE.stockDetail, () => {
        setContextMenu(null);
        setDetail({ ...NO_DETAIL, target: row.assetId, open: true });
        trackEvent("stock_detail_open", { code: row.code, market: row.market, source });
      }),
    [gatedAction],
  );

  const openIndexDetail = useCallback(
    (item: IndexStripEntry) =>
      gatedAction(SIGN_IN_GATE.indexDetail, () => {
        setContextMenu(null);
        setDetail({ ...NO_DETAIL, index: item, open: true });
        trackEvent("stock_detail_open", { code: item.code, market: indexMarket(item.code), source: "status_bar_index" });
      }),
    [gatedAction],
  );

  const askAiAbout = useCallback(
    (row: WatchlistStock) =>
      gatedAction(SIGN_IN_GATE.contextMenuAi, () => {
        setAiPrefill({ id: Date.now(), text: `${row.name}(${row.code}) 最近表现如何?` });
        switchTab("ai", "context_menu");
      }),
    [gatedAction, switchTab],
  );

  const goAddFromAi = useCallback(() => {
    switchTab("market", "ai_empty_state");
    tabs.delay(() => {
      trackEvent("search_open", { source: "ai_empty_state" });
      setSearchOpen(true);
    }, DELAYED_SEARCH_MS);
  }, [switchTab, tabs.delay]);

  const addFromSearch = useCallback(
    (result: SearchResult) => {
      const added = watchlist.addStock(result, { name: result.name, source: "search" });
      if (added && !signedOutRef.current) markUserAddedStock(result.symbol);
    },
    [watchlist.addStock, markUserAddedStock],
  );

  const alertFormRow = alertFormStock
    ? (rows.find((row) => row.assetId === alertFormStock.assetId) ?? alertFormStock)
    : null;

  const submitAlertForm = async (values: AlertFormValues): Promise<boolean> => {
    if (!alertsEnabled || !alertFormStock || !alertFormRow) return false;
    if (signedInUserId.current === null) {
      toasts.show(SIGN_IN_TOAST, TOAST_MS.signIn);
      return false;
    }
    const rule = await priceAlerts.create({ code: alertFormRow.code, ...values });
    if (!rule) return false;
    trackEvent("alert_create", {
      code: alertFormRow.code,
      market: alertFormRow.market,
      direction: values.condition,
      source: "context_menu",
    });
    toasts.show(alertCreatedToast(alertFormRow.name, values.condition, values.target_price), TOAST_MS.alertCreated);
    return true;
  };

  const onContextMenu = useCallback((event: ReactMouseEvent, row: WatchlistStock) => {
    setContextMenu({ x: event.clientX, y: event.clientY, stock: row });
  }, []);

  const changeSkin = (skin: string) => {
    if (skin !== settings.skin) trackEvent("skin_switch", { from: settings.skin, to: skin });
    settings.setSkin(skin);
  };

  const detailStock = selectDetailStock(detail, rows);
  const detailMarket = detail.index ? indexMarket(detail.index.code) : detail.marketOverride;

  // ---- notification navigation --------------------------------------------
  const navigationHost: NotificationNavigationHost = {
    user,
    authLoading: auth.loading,
    shownTab,
    transitionPhase: phase,
    switchTab,
    overlaysClosed: !searchOpen && !supportQrOpen && !skinPickerOpen && alertFormStock === null && contextMenu === null,
    closeOverlays: () => {
      setSearchOpen(false);
      setSupportQrOpen(false);
      setSkinPickerOpen(false);
      setAlertFormStock(null);
      setContextMenu(null);
    },
    detail: { open: detail.open, target: detail.target, notificationId: detail.notificationId },
    openNotificationDetail: ({ code, fallback, market, notificationId }) => {
      setContextMenu(null);
      setDetail({ open: true, index: null, target: code, fallback, marketOverride: market, notificationId });
    },
    closeNotificationDetail: (notificationId) =>
      setDetail((current) => (current.notificationId === notificationId ? closedDetail(current) : current)),
    trackEvent,
  };
  useNotificationNavigation(navigationHost);

  // ---- preferences with analytics -----------------------------------------
  const toggleTicker = () => {
    trackEvent("ticker_toggle", { enabled: !settings.tickerEnabled });
    settings.toggleTicker();
  };
  const toggleAlwaysOnTop = () => {
    trackEvent("always_on_top_toggle", { enabled: !settings.alwaysOnTop });
    settings.toggleAlwaysOnTop();
  };
  const toggleAutostart = () => {
    trackEvent("autostart_toggle", { enabled: !autostart.enabled });
    autostart.toggle();
  };

  const autostartRefresh = autostart.refresh;
  useEffect(() => {
    if (shownTab === "user") autostartRefresh();
  }, [shownTab, autostartRefresh]);

  useFirstPaintMarks(shownTab === "market" ? marketContentKind(watchlist, auth.loading, signedOut) : null);

  const closeUserPanel = () => {
    if (needsPhoneBinding) return;
    setUserPanelMessage(null);
    switchTab("market", "user_panel_close");
  };

  // ---- drawing ------------------------------------------------------------
  const navBar = (
    <NavBar
      opacity={signedOut ? 100 : settings.opacity}
      opacityLocked={signedOut}
      onOpacityChange={changeOpacity}
      onOpacityLockedClick={() => void requireSignIn(SIGN_IN_GATE.opacityLock)}
      onSearchClick={() => gatedAction(SIGN_IN_GATE.search, () => openSearch("navbar"))}
      onSkinClick={() => gatedAction(SIGN_IN_GATE.skin, () => setSkinPickerOpen((open) => !open))}
      closeToTrayOnClose={settings.closeToTrayOnClose}
      closeToTraySyncing={settings.closeToTraySyncing}
    />
  );

  let view;
  if (shownTab === "market") {
    view = (
      <>
        {navBar}
        <section className={`market-view skin-${settings.skin}`}>
          <div className="content-sunken">
            <MarketContent
              watchlist={watchlist}
              authLoading={auth.loading}
              signedOut={signedOut}
              skin={settings.skin}
              onLogin={() => switchTab("user", "market_empty")}
              onAdd={() => openSearch("market_empty")}
              onStockClick={openStockDetail}
              onContextMenu={onContextMenu}
            />
            {alertsEnabled && alertFormRow ? (
              <AlertForm
                stockCode={alertFormRow.code}
                stockName={alertFormRow.name}
                currentPrice={hasReceivedQuote(alertFormRow) ? alertFormRow.price : null}
                currentChangePercent={alertFormRow.changePercent}
                prevClose={alertFormRow.prevClose}
                onSubmit={submitAlertForm}
                onClose={() => setAlertFormStock(null)}
              />
            ) : null}
          </div>
          {/* The dot says the rows show cached quotes: only rows that took one can. */}
          <MarketStatusBar
            isMock={watchlist.usingMock && rows.some(hasReceivedQuote)}
            enabled={!signedOut}
            onIndexClick={openIndexDetail}
          />
        </section>
      </>
    );
  } else if (shownTab === "ai") {
    view = (
      <>
        {navBar}
        <div className="content-sunken content-sunken-fill anomaly-ai-shell">
          <AiPanel
            key={userId ?? "anonymous"}
            userId={userId}
            authenticated={!signedOut}
            briefings={briefings.briefings}
            briefingsLoading={briefings.loading}
            hasWatchlist={rows.length > 0}
            stockReferences={rows
              .filter((row) => row.market !== "hk" && row.market !== "us")
              .map(({ code, name, market, instrumentType }) => ({ code, name, market, instrumentType }))}
            prefill={aiPrefill}
            anomaly={{
              active: activeTab === "ai",
              alerts: anomaly.alerts,
              loading: anomaly.loading,
              loadingMore: anomaly.loadingMore,
              historyAllowed: anomaly.historyAllowed,
              hasMore: anomaly.hasMore,
              onLoadMore: anomaly.loadMore,
              onMarkRead: anomaly.markRead,
            }}
            onPrefillConsumed={() => setAiPrefill(null)}
            onMarkBriefingRead={briefings.markRead}
            onRequireLogin={() => openUserPanelWithMessage(SIGN_IN_GATE.aiPanel.message, SIGN_IN_GATE.aiPanel.source)}
            onGoAdd={goAddFromAi}
          />
        </div>
      </>
    );
  } else if (shownTab === "alerts") {
    view = alertsEnabled ? (
      <section className="content-sunken content-sunken-fill" aria-label="价格预警">
        <AlertsPanel alertRules={priceAlerts} stocks={rows} />
      </section>
    ) : null;
  } else {
    view = (
      <UserPanel
        key={userId ?? "anonymous"}
        embedded
        onClose={closeUserPanel}
        initialMessage={userPanelMessage}
        onSupportClick={() => setSupportQrOpen(true)}
        supportQrOpen={supportQrOpen}
        messages={messages}
        alwaysOnTop={settings.alwaysOnTop}
        onToggleAlwaysOnTop={toggleAlwaysOnTop}
        autostartEnabled={autostart.enabled}
        autostartLoading={autostart.loading}
        autostartAvailable={autostart.available}
        autostartError={autostart.error}
        onToggleAutostart={toggleAutostart}
        closeToTrayOnClose={settings.closeToTrayOnClose}
        closeToTraySyncing={settings.closeToTraySyncing}
        closeToTrayError={settings.closeToTrayError}
        onToggleCloseToTrayOnClose={() => void settings.toggleCloseToTrayOnClose()}
        tickerEnabled={settings.tickerEnabled}
        onToggleTicker={toggleTicker}
        tickerIntervalSec={settings.tickerIntervalSec}
        onSetTickerInterval={settings.setTickerInterval}
        autoUpdate={settings.autoUpdate}
        onToggleAutoUpdate={settings.toggleAutoUpdate}
        anomalyNotificationsEnabled={settings.anomalyNotificationsEnabled}
        onToggleAnomalyNotifications={settings.toggleAnomalyNotifications}
        stockCount={rows.length}
      />
    );
  }

  return (
    <div className={`app${noMotion ? " no-motion" : ""}`}>
      <IconRail
        activeView={activeTab}
        aiUnread={briefings.hasUnread || anomaly.hasUnread}
        alertsEnabled={alertsEnabled}
        alertsUnread={priceAlerts.hasUnreadTriggered}
        userUnread={updateAvailable || messages.unreadCount > 0}
        onChange={onRailChange}
      />
      <main className="app-main">
        <div className={`app-view-shell app-view-${phase}`}>{view}</div>
        <MotionLayer show={detail.open && detailStock !== null} kind="detail">
          {detailStock ? (
            <StockDetail
              stock={detailStock}
              marketOverride={detailMarket}
              isIndex={detail.index !== null}
              onClose={closeDetail}
              onAskAi={(text) => {
                setAiPrefill({ id: Date.now(), text });
                switchTab("ai", "stock_detail");
              }}
            />
          ) : null}
        </MotionLayer>
        <MotionLayer show={searchOpen} kind="panel">
          <SearchPanel
            onClose={() => setSearchOpen(false)}
            onAdd={addFromSearch}
            onRemove={(assetId) => watchlist.removeStock(assetId, { source: "search" })}
            hasStock={watchlist.hasStock}
          />
        </MotionLayer>
        <MotionLayer show={skinPickerOpen} kind="popover">
          <SkinPicker current={settings.skin} onChange={changeSkin} onClose={() => setSkinPickerOpen(false)} />
        </MotionLayer>
        {supportQrOpen ? <SupportQrModal onClose={() => setSupportQrOpen(false)} /> : null}
        {contextMenu ? (
          <StockContextMenu
            x={contextMenu.x}
            y={contextMenu.y}
            stockName={contextMenu.stock.name}
            pinned={contextMenu.stock.pinned === true}
            onDelete={() => {
              watchlist.removeStock(contextMenu.stock.assetId, { source: "context_menu" });
              setContextMenu(null);
            }}
            onClose={() => setContextMenu(null)}
            onTogglePin={() => watchlist.togglePin(contextMenu.stock.assetId)}
            onAskAi={() => askAiAbout(contextMenu.stock)}
            onSetAlert={
              !signedOut && alertsEnabled
                ? () => {
                    setAlertFormStock(contextMenu.stock);
                    setContextMenu(null);
                  }
                : undefined
            }
          />
        ) : null}
        <AppToast message={toasts.message} />
        <UpdateToast autoUpdate={settings.autoUpdate} />
      </main>
    </div>
  );
}
