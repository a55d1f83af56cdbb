// The shapes through which the app root meets the other areas' views and
// services: the properties it passes and the values it reads, no more. Each
// area's real module fits these, and so do the test doubles in testing/.

import type { ComponentType, MouseEvent as ReactMouseEvent } from "react";
import type { EventBus } from "../shell/eventBus";
import type { IndexStripEntry } from "../market/indices";
import type { WatchlistStock } from "../market/watchlist";
import type { AppTab } from "./IconRail";

// ---- account -------------------------------------------------------------

export interface AuthUser {
  id: string;
  email: string | null;
  phone: string | null;
  needs_phone_binding: boolean;
}

export interface AuthSession {
  access_token?: string;
  user: AuthUser;
}

export type AuthEventName = "SIGNED_IN" | "SIGNED_OUT" | "SESSION_SUPERSEDED" | "TOKEN_RESTORED";

export interface AccountClient {
  getSession(): Promise<{ data: { session: AuthSession | null } }>;
  onAuthStateChange(
    callback: (event: AuthEventName, session: AuthSession | null) => void,
  ): { data: { subscription: { unsubscribe(): void } } };
}

export interface AuthState {
  session: AuthSession | null;
  user: AuthUser | null;
  loading: boolean;
  signOut(): Promise<void>;
}

export interface SignInFormProps {
  initialMessage?: string | null;
  onAuthenticated: (registration: unknown, userId: string) => void;
}

export interface PhoneBindingFormProps {
  email?: string | null;
}

export interface MessageCenterState {
  unreadCount: number;
}

export interface MessageCenterViewProps {
  messages: MessageCenterState;
}

// ---- analytics -----------------------------------------------------------

export type TrackEvent = (event: string, props?: Record<string, unknown>) => void;

// ---- AI assistant --------------------------------------------------------

export interface BriefingsState {
  briefings: readonly unknown[];
  loading: boolean;
  hasUnread: boolean;
  reload(): void;
  markRead(day: string, slot: string): void;
}

export interface AiStockReference {
  code: string;
  name: string;
  market: string;
  instrumentType: string;
}

export interface AiPrefill {
  id: number;
  text: string;
}

export interface AnomalyFeedState {
  alerts: readonly unknown[];
  loading: boolean;
  loadingMore: boolean;
  historyAllowed: boolean;
  hasMore: boolean;
  sinceDay?: string | null;
  hasUnread: boolean;
  reload(): void;
  loadMore(): void;
  markRead(ids?: readonly number[]): void;
}

export interface AnomalyFeedOptions {
  enabled: boolean;
  active: boolean;
  identityKey: string | null;
  historyDays: number;
  notificationsEnabled: boolean;
}

export interface AiPanelProps {
  userId: string | null;
  authenticated: boolean;
  briefings: readonly unknown[];
  briefingsLoading: boolean;
  hasWatchlist: boolean;
  stockReferences: readonly AiStockReference[];
  prefill: AiPrefill | null;
  anomaly: {
    active: boolean;
    alerts: readonly unknown[];
    loading: boolean;
    loadingMore: boolean;
    historyAllowed: boolean;
    hasMore: boolean;
    onLoadMore(): void;
    onMarkRead(ids: number[]): void;
  };
  onPrefillConsumed(): void;
  onMarkBriefingRead(day: string, slot: string): void;
  onRequireLogin(): void;
  onGoAdd(): void;
}

// ---- market --------------------------------------------------------------

export interface WatchlistSkinProps {
  stocks: readonly WatchlistStock[];
  onStockClick(row: WatchlistStock): void;
  onReorder(assetId: string, targetIndex: number): void;
  onContextMenu(event: ReactMouseEvent, row: WatchlistStock): void;
}

export type WatchlistSkin = ComponentType<WatchlistSkinProps>;

export interface StockDetailProps {
  stock: WatchlistStock;
  marketOverride?: string | null;
  // An index row: its code can also be a company's (000001), so no
  // announcements are asked for it.
  isIndex?: boolean;
  onClose(): void;
  onAskAi(question: string): void;
}

export interface SkinPickerProps {
  current: string;
  onChange(skin: string): void;
  onClose(): void;
}

export interface StockContextMenuProps {
  x: number;
  y: number;
  stockName: string;
  pinned: boolean;
  onDelete(): void;
  onClose(): void;
  onTogglePin(): void;
  onAskAi(): void;
  onSetAlert?: () => void;
}

export interface SearchResult {
  market: string;
  symbol: string;
  name: string;
  [field: string]: unknown;
}

export interface SearchPanelProps {
  onClose(): void;
  onAdd(result: SearchResult): void;
  onRemove(assetId: string): void;
  hasStock(asset: unknown): boolean;
}

export type { IndexStripEntry, WatchlistStock };

// ---- alerts --------------------------------------------------------------

export type AlertCondition = "above" | "below";

export interface AlertFormValues {
  condition: AlertCondition;
  target_price: number;
  note: string;
}

export interface PriceAlertsState {
  rules: readonly unknown[];
  loading: boolean;
  error: string | null;
  userId: string | null;
  hasUnreadTriggered: boolean;
  markTriggeredRead(): void;
  refresh(): void;
  create(input: { code: string } & AlertFormValues): Promise<unknown | null>;
}

export interface AlertService {
  start(userId: string): Promise<void>;
  stop(): void;
}

export interface AlertsPanelProps {
  alertRules: PriceAlertsState;
  stocks: readonly WatchlistStock[];
}

export interface AlertFormProps {
  stockCode: string;
  stockName: string;
  currentPrice: number;
  currentChangePercent: number;
  prevClose: number;
  initial?: Partial<AlertFormValues>;
  onSubmit(values: AlertFormValues): Promise<boolean>;
  onClose(): void;
}

/**
 * What the notification navigation reads and writes in the app root: the
 * signed-in user, the tab state and the detail and overlay state.
 */
export interface NotificationNavigationHost {
  user: AuthUser | null;
  authLoading: boolean;
  shownTab: AppTab;
  transitionPhase: "idle" | "exiting" | "entering";
  switchTab(tab: AppTab, source?: string): void;
  overlaysClosed: boolean;
  closeOverlays(): void;
  detail: {
    open: boolean;
    target: string | null;
    notificationId: string | null;
  };
  openNotificationDetail(fields: { code: string; fallback: WatchlistStock; market: string; notificationId: string }): void;
  closeNotificationDetail(notificationId: string): void;
  trackEvent: TrackEvent;
}

// ---- desktop -------------------------------------------------------------

export interface UpdateToastProps {
  autoUpdate: boolean;
}

export interface AutostartState {
  enabled: boolean;
  loading: boolean;
  available: boolean;
  error: string | null;
  toggle(): void;
  refresh(): void;
}

export type { EventBus };
