// What is drawn over the current tab: the stock detail, the search panel, the
// skin picker, the support QR, the alert form and a row's context menu, with
// the sets of them that close together.

import { useCallback, useState } from "react";
import type { IndexStripEntry } from "../market/indices";
import type { WatchlistStock } from "../market/watchlist";
import type { NotificationNavigationHost } from "./viewContracts";
import { trackEvent } from "./views";

export interface DetailState {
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

export interface ContextMenuState {
  x: number;
  y: number;
  stock: WatchlistStock;
}

type NotificationDetail = Parameters<NotificationNavigationHost["openNotificationDetail"]>[0];

export function useOverlays() {
  const [searchOpen, setSearchOpen] = useState(false);
  const [skinPickerOpen, setSkinPickerOpen] = useState(false);
  const [supportQrOpen, setSupportQrOpen] = useState(false);
  const [detail, setDetail] = useState<DetailState>(NO_DETAIL);
  const [alertFormStock, setAlertFormStock] = useState<WatchlistStock | null>(null);
  const [contextMenu, setContextMenu] = useState<ContextMenuState | null>(null);

  const openSearch = useCallback((source: string) => {
    trackEvent("search_open", { source });
    setSearchOpen(true);
  }, []);
  const closeSearch = useCallback(() => setSearchOpen(false), []);
  const toggleSkinPicker = useCallback(() => setSkinPickerOpen((open) => !open), []);
  const closeSkinPicker = useCallback(() => setSkinPickerOpen(false), []);
  const openSupportQr = useCallback(() => setSupportQrOpen(true), []);
  const closeSupportQr = useCallback(() => setSupportQrOpen(false), []);
  const openContextMenu = useCallback(
    (x: number, y: number, stock: WatchlistStock) => setContextMenu({ x, y, stock }),
    [],
  );
  const closeContextMenu = useCallback(() => setContextMenu(null), []);
  const openAlertForm = useCallback((stock: WatchlistStock) => {
    setAlertFormStock(stock);
    setContextMenu(null);
  }, []);
  const closeAlertForm = useCallback(() => setAlertFormStock(null), []);

  const showStockDetail = useCallback((assetId: string) => {
    setContextMenu(null);
    setDetail({ ...NO_DETAIL, target: assetId, open: true });
  }, []);
  const showIndexDetail = useCallback((item: IndexStripEntry) => {
    setContextMenu(null);
    setDetail({ ...NO_DETAIL, index: item, open: true });
  }, []);
  const showNotificationDetail = useCallback(({ code, fallback, market, notificationId }: NotificationDetail) => {
    setContextMenu(null);
    setDetail({ open: true, index: null, target: code, fallback, marketOverride: market, notificationId });
  }, []);
  const closeDetail = useCallback(() => setDetail(closedDetail), []);
  /** Closes the detail only while it still shows that notification's record. */
  const closeNotificationDetail = useCallback(
    (notificationId: string) =>
      setDetail((current) => (current.notificationId === notificationId ? closedDetail(current) : current)),
    [],
  );

  /** What a tab switch closes: all but the support QR. */
  const closeForTabSwitch = useCallback(() => {
    setSearchOpen(false);
    setSkinPickerOpen(false);
    setDetail(closedDetail);
    setAlertFormStock(null);
    setContextMenu(null);
  }, []);
  /** What signing out closes: the search and the skin picker stay. */
  const closeForSignOut = useCallback(() => {
    setSupportQrOpen(false);
    setDetail(closedDetail);
    setAlertFormStock(null);
    setContextMenu(null);
  }, []);
  /** What a notification's navigation closes before it shows its detail. */
  const closeAllButDetail = useCallback(() => {
    setSearchOpen(false);
    setSupportQrOpen(false);
    setSkinPickerOpen(false);
    setAlertFormStock(null);
    setContextMenu(null);
  }, []);
  const closeAll = useCallback(() => {
    closeAllButDetail();
    setDetail(closedDetail);
  }, [closeAllButDetail]);

  const allButDetailClosed =
    !searchOpen && !supportQrOpen && !skinPickerOpen && alertFormStock === null && contextMenu === null;

  return {
    searchOpen,
    skinPickerOpen,
    supportQrOpen,
    detail,
    alertFormStock,
    contextMenu,
    allButDetailClosed,
    openSearch,
    closeSearch,
    toggleSkinPicker,
    closeSkinPicker,
    openSupportQr,
    closeSupportQr,
    openContextMenu,
    closeContextMenu,
    openAlertForm,
    closeAlertForm,
    showStockDetail,
    showIndexDetail,
    showNotificationDetail,
    closeDetail,
    closeNotificationDetail,
    closeForTabSwitch,
    closeForSignOut,
    closeAllButDetail,
    closeAll,
  };
}

export type Overlays = ReturnType<typeof useOverlays>;
