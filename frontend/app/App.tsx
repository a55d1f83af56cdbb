// The main window's root: the icon rail, the view of the current tab with the
// navigation bar, the overlays, the toasts, and the sign-in gate that keeps a
// signed-out user to the market and user tabs. The state of each lives in its
// own hook; this file joins them and draws.

import { useCallback, useEffect, useMemo, useState, type MouseEvent as ReactMouseEvent } from "react";
import "./app.css";
import { useBusEvent } from "../shell/eventBus";
import { REMOTE_CONFIG_KEYS, useFeatureFlag } from "../shell/featureFlags";
import { useAppSettings } from "../shell/settings";
import type { IndexStripEntry } from "../market/indices";
import { hasReceivedQuote, type WatchlistStock } from "../market/watchlist";
import { useRowsSelection, useStoreRowsWhile } from "../market/rowsStore";
import { hasTickerWindow } from "../desktop/platformRoles";
import { AppToast } from "./AppToast";
import { indexDetailRecord, indexMarket, selectDetailStock } from "./detailRecords";
import { IconRail, type AppTab } from "./IconRail";
import { IndexDetail } from "./IndexDetail";
import { MarketContent, marketContentKind } from "./MarketContent";
import { MotionLayer } from "./MotionLayer";
import { NavBar } from "./NavBar";
import { SIGN_IN_GATE } from "./signInGate";
import { SupportQrModal } from "./SupportQrModal";
import { useFirstPaintMarks } from "./firstPaintMarks";
import { useAppTabs, usePageViews } from "./useAppTabs";
import { useNoMotionWhileResizing } from "./useNoMotionWhileResizing";
import { useOverlays } from "./useOverlays";
import { usePreferenceActions } from "./usePreferenceActions";
import { usePriceAlertWiring } from "./usePriceAlertWiring";
import { useSignInGate } from "./useSignInGate";
import { useToastWiring } from "./useToastWiring";
import { UserPanel } from "./UserPanel";
import type { AlertFormValues, SearchResult } from "./viewContracts";
import {
  accountClient,
  AiPanel,
  AlertForm,
  AlertsPanel,
  bridgeTickerAnalytics,
  MarketStatusBar,
  SearchPanel,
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

export const DELAYED_SEARCH_MS = 90;

export function App() {
  const auth = useAuth();
  const user = auth.user;
  const userId = user?.id ?? null;
  const signedOut = user === null;
  const needsPhoneBinding = user?.needs_phone_binding === true;
  const alertsEnabled = useFeatureFlag<boolean>(REMOTE_CONFIG_KEYS.FEATURES_PRICE_ALERT_ENABLED, false) === true;
  const settings = useAppSettings({ forceOpaque: signedOut });
  const overlays = useOverlays();
  const { searchOpen, skinPickerOpen, supportQrOpen, detail, alertFormStock, contextMenu } = overlays;
  const tabs = useAppTabs(overlays.closeForTabSwitch);
  const { activeTab, shownTab, phase, switchTab } = tabs;
  const toasts = useToastWiring();

  const [aiPrefill, setAiPrefill] = useState<{ id: number; text: string } | null>(null);
  const [updateAvailable, setUpdateAvailable] = useState(false);

  // ---- feature hooks ------------------------------------------------------
  // The ticker window stays on screen while the main window is hidden, so it is fed as quotes come.
  const tickerFeedsRows = hasTickerWindow() && settings.tickerEnabled;
  // A poll that only moves quotes renders the views that show them, not this root.
  const watchlist = useStocks(userId, auth.session?.access_token ?? null, auth.loading, {
    renderWhileHidden: tickerFeedsRows,
    renderQuoteChanges: false,
  });
  const { rowsStore } = watchlist;
  // The rows with their quotes where this root hands them on (the ticker
  // window, the AI and alert tabs); elsewhere the rows as of the list's last change.
  const rows = useStoreRowsWhile(rowsStore, tickerFeedsRows || shownTab === "ai" || shownTab === "alerts", watchlist.stocks);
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
  // The title reads the current rows at each step: a hidden window renders none.
  const { latestRows } = watchlist;
  const readTrayRows = useCallback(() => (signedOut ? [] : latestRows()), [signedOut, latestRows]);
  useWindowGeometryMemory();
  useBackgroundDrag();
  useTrayTitleRotation(readTrayRows, settings.tickerEnabled, settings.tickerIntervalSec * 1000);
  useTickerWindow(trayRows, settings.tickerEnabled, settings.tickerIntervalSec * 1000);
  useEffect(() => bridgeTickerAnalytics(), []);

  // ---- tabs and the gate --------------------------------------------------
  usePageViews(detail.open ? "detail" : searchOpen ? "search" : activeTab, tabs.takePageSource);
  const gate = useSignInGate({ signedOut, needsPhoneBinding, activeTab, switchTab });
  const { requireSignIn, requireSignInForTab, gatedAction, openUserPanelWithMessage, userPanelMessage } = gate;

  const onRailChange = useCallback(
    (view: AppTab) => {
      if (requireSignInForTab(view)) return;
      if (view === "alerts" && !alertsEnabled) return;
      switchTab(view, "nav");
    },
    [alertsEnabled, requireSignInForTab, switchTab],
  );

  const { changeOpacity, changeSkin, toggleTicker, toggleAlwaysOnTop, toggleAutostart } = usePreferenceActions(
    settings,
    autostart,
  );
  const noMotion = useNoMotionWhileResizing();

  // ---- session changes ----------------------------------------------------
  const { closeForSignOut, closeAll } = overlays;
  const { clearUserPanelMessage, isSignedOut } = gate;
  const { sessionSuperseded } = toasts;
  useEffect(() => {
    const { data } = accountClient.onAuthStateChange((event) => {
      if (event === "SIGNED_OUT") {
        closeForSignOut();
      } else if (event === "SESSION_SUPERSEDED") {
        closeAll();
        clearUserPanelMessage();
        tabs.jumpTo("user");
        sessionSuperseded();
      }
    });
    return () => data.subscription.unsubscribe();
  }, [tabs.jumpTo, closeForSignOut, closeAll, clearUserPanelMessage, sessionSuperseded]);

  // ---- price alerts -------------------------------------------------------
  const { createAlert } = usePriceAlertWiring({
    alertsEnabled,
    userId,
    priceAlerts,
    tabs,
    closeAlertForm: overlays.closeAlertForm,
    toasts,
  });

  useBusEvent("updater.update-available", () => setUpdateAvailable(true));

  // ---- overlays -----------------------------------------------------------
  const { openSearch } = overlays;

  const openStockDetail = useCallback(
    (row: WatchlistStock, source = "watchlist") =>
      gatedAction(SIGN_IN_GATE.stockDetail, () => {
        overlays.showStockDetail(row.assetId);
        trackEvent("stock_detail_open", { code: row.code, market: row.market, source });
      }),
    [gatedAction, overlays.showStockDetail],
  );

  const openIndexDetail = useCallback(
    (item: IndexStripEntry) =>
      gatedAction(SIGN_IN_GATE.indexDetail, () => {
        overlays.showIndexDetail(item);
        trackEvent("stock_detail_open", { code: item.code, market: indexMarket(item.code), source: "status_bar_index" });
      }),
    [gatedAction, overlays.showIndexDetail],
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
    tabs.delay(() => openSearch("ai_empty_state"), DELAYED_SEARCH_MS);
  }, [switchTab, tabs.delay, openSearch]);

  const addFromSearch = useCallback(
    (result: SearchResult) => {
      const added = watchlist.addStock(result, { name: result.name, source: "search" });
      if (added && !isSignedOut()) markUserAddedStock(result.symbol);
    },
    [watchlist.addStock, markUserAddedStock, isSignedOut],
  );

  const alertFormRow = useRowsSelection(rowsStore, (current) =>
    alertFormStock ? (current.find((row) => row.assetId === alertFormStock.assetId) ?? alertFormStock) : null,
  );

  const submitAlertForm = (values: AlertFormValues): Promise<boolean> =>
    alertsEnabled && alertFormRow ? createAlert(alertFormRow, values) : Promise.resolve(false);

  const onContextMenu = useCallback(
    (event: ReactMouseEvent, row: WatchlistStock) => overlays.openContextMenu(event.clientX, event.clientY, row),
    [overlays.openContextMenu],
  );

  const showsQuotes = useRowsSelection(rowsStore, (current) => current.some(hasReceivedQuote));
  // An index's detail follows the strip itself (IndexDetail); a row's, its row here.
  const detailRow = useRowsSelection(rowsStore, (current) => (detail.index ? null : selectDetailStock(detail, current)));
  const detailShown = detail.index ? indexDetailRecord(detail.index, null) !== null : detailRow !== null;
  const askAiFromDetail = (text: string) => {
    setAiPrefill({ id: Date.now(), text });
    switchTab("ai", "stock_detail");
  };

  // ---- notification navigation --------------------------------------------
  useNotificationNavigation({
    user,
    authLoading: auth.loading,
    shownTab,
    transitionPhase: phase,
    switchTab,
    overlaysClosed: overlays.allButDetailClosed,
    closeOverlays: overlays.closeAllButDetail,
    detail: { open: detail.open, target: detail.target, notificationId: detail.notificationId },
    openNotificationDetail: overlays.showNotificationDetail,
    closeNotificationDetail: overlays.closeNotificationDetail,
    trackEvent,
  });

  // ---- the user tab -------------------------------------------------------
  const autostartRefresh = autostart.refresh;
  useEffect(() => {
    if (shownTab === "user") autostartRefresh();
  }, [shownTab, autostartRefresh]);

  useFirstPaintMarks(shownTab === "market" ? marketContentKind(watchlist, auth.loading, signedOut) : null);

  const closeUserPanel = () => {
    if (needsPhoneBinding) return;
    clearUserPanelMessage();
    switchTab("market", "user_panel_close");
  };

  // ---- drawing ------------------------------------------------------------
  // The bar's handlers stay the same functions, so a poll does not render it again.
  const { toggleSkinPicker } = overlays;
  const onOpacityLockedClick = useCallback(() => void requireSignIn(SIGN_IN_GATE.opacityLock), [requireSignIn]);
  const onSearchClick = useCallback(() => gatedAction(SIGN_IN_GATE.search, () => openSearch("navbar")), [gatedAction, openSearch]);
  const onSkinClick = useCallback(() => gatedAction(SIGN_IN_GATE.skin, toggleSkinPicker), [gatedAction, toggleSkinPicker]);
  const navBar = (
    <NavBar
      opacity={signedOut ? 100 : settings.opacity}
      opacityLocked={signedOut}
      onOpacityChange={changeOpacity}
      onOpacityLockedClick={onOpacityLockedClick}
      onSearchClick={onSearchClick}
      onSkinClick={onSkinClick}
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
                currentChangePercent={hasReceivedQuote(alertFormRow) ? alertFormRow.changePercent : null}
                prevClose={hasReceivedQuote(alertFormRow) ? alertFormRow.prevClose : null}
                onSubmit={submitAlertForm}
                onClose={overlays.closeAlertForm}
              />
            ) : null}
          </div>
          {/* The dot says the rows show cached quotes: only rows that took one can. */}
          <MarketStatusBar
            isMock={watchlist.usingMock && showsQuotes}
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
        onSupportClick={overlays.openSupportQr}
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
        <MotionLayer show={detail.open && detailShown} kind="detail">
          {detail.index ? (
            <IndexDetail item={detail.index} onClose={overlays.closeDetail} onAskAi={askAiFromDetail} />
          ) : detailRow ? (
            <StockDetail
              stock={detailRow}
              marketOverride={detail.marketOverride}
              onClose={overlays.closeDetail}
              onAskAi={askAiFromDetail}
            />
          ) : null}
        </MotionLayer>
        <MotionLayer show={searchOpen} kind="panel">
          <SearchPanel
            onClose={overlays.closeSearch}
            onAdd={addFromSearch}
            onRemove={(assetId) => watchlist.removeStock(assetId, { source: "search" })}
            hasStock={watchlist.hasStock}
          />
        </MotionLayer>
        <MotionLayer show={skinPickerOpen} kind="popover">
          <SkinPicker current={settings.skin} onChange={changeSkin} onClose={overlays.closeSkinPicker} />
        </MotionLayer>
        {supportQrOpen ? <SupportQrModal onClose={overlays.closeSupportQr} /> : null}
        {contextMenu ? (
          <StockContextMenu
            x={contextMenu.x}
            y={contextMenu.y}
            stockName={contextMenu.stock.name}
            pinned={contextMenu.stock.pinned === true}
            onDelete={() => {
              watchlist.removeStock(contextMenu.stock.assetId, { source: "context_menu" });
              overlays.closeContextMenu();
            }}
            onClose={overlays.closeContextMenu}
            onTogglePin={() => watchlist.togglePin(contextMenu.stock.assetId)}
            onAskAi={() => askAiAbout(contextMenu.stock)}
            onSetAlert={!signedOut && alertsEnabled ? () => overlays.openAlertForm(contextMenu.stock) : undefined}
          />
        ) : null}
        <AppToast message={toasts.message} />
        <UpdateToast autoUpdate={settings.autoUpdate} />
      </main>
    </div>
  );
}
