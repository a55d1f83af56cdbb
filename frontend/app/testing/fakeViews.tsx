// Test doubles for the app root's neighbours: an auth store a test drives,
// recorded analytics, a watchlist with fixed rows and small views that expose
// the properties they were given.

import { useSyncExternalStore } from "react";
import { vi } from "vitest";
import type { UseStocksResult } from "../../market/useStocks";
import { hasReceivedQuote, type WatchlistStock } from "../../market/watchlist";
import type {
  AccountClient,
  AiPanelProps,
  AlertFormProps,
  AlertService,
  PriceAlertsState,
  SearchPanelProps,
  AuthEventName,
  AuthSession,
  AuthState,
  AuthUser,
  MessageCenterState,
  SignInFormProps,
  StockDetailProps,
} from "../viewContracts";
import type { MarketStatusBarProps } from "../../market/MarketStatusBar";

type Listener = () => void;
type AuthCallback = (event: AuthEventName, session: AuthSession | null) => void;

export const fakeAuth = {
  session: null as AuthSession | null,
  loading: false,
  listeners: new Set<Listener>(),
  callbacks: new Set<AuthCallback>(),
  signOutCalls: 0,
  snapshot: { session: null, user: null, loading: false } as Pick<AuthState, "session" | "user" | "loading">,
  reset() {
    this.session = null;
    this.loading = false;
    this.callbacks.clear();
    this.signOutCalls = 0;
    this.refresh();
  },
  refresh() {
    this.snapshot = { session: this.session, user: this.session?.user ?? null, loading: this.loading };
    for (const listener of this.listeners) listener();
  },
  setLoading(loading: boolean) {
    this.loading = loading;
    this.refresh();
  },
  signIn(user: Partial<AuthUser> = {}) {
    this.session = {
      access_token: "token",
      user: { id: "u1", email: "u1@example.com", phone: "13800000000", needs_phone_binding: false, ...user },
    };
    this.loading = false;
    this.refresh();
    this.emit("SIGNED_IN");
  },
  signOut() {
    this.session = null;
    this.refresh();
    this.emit("SIGNED_OUT");
  },
  emit(event: AuthEventName) {
    for (const callback of [...this.callbacks]) callback(event, this.session);
  },
};

export const fakeAccountClient: AccountClient = {
  getSession: () => Promise.resolve({ data: { session: fakeAuth.session } }),
  onAuthStateChange(callback) {
    fakeAuth.callbacks.add(callback);
    return { data: { subscription: { unsubscribe: () => void fakeAuth.callbacks.delete(callback) } } };
  },
};

export function useFakeAuth(): AuthState {
  const snapshot = useSyncExternalStore(
    (listener) => {
      fakeAuth.listeners.add(listener);
      return () => fakeAuth.listeners.delete(listener);
    },
    () => fakeAuth.snapshot,
  );
  return {
    ...snapshot,
    signOut: async () => {
      fakeAuth.signOutCalls += 1;
      fakeAuth.signOut();
    },
  };
}

export const tracked: Array<[string, Record<string, unknown> | undefined]> = [];

export function trackedNames(): string[] {
  return tracked.map(([name]) => name);
}

export function row(code: string, name: string, fields: Partial<WatchlistStock> = {}): WatchlistStock {
  const market = code.startsWith("6") ? "sh" : "sz";
  return {
    market,
    symbol: code,
    instrumentType: "stock",
    currency: "CNY",
    assetId: `${market}:${code}`,
    code,
    name,
    price: 10,
    prevClose: 9.5,
    changeAmount: 0.5,
    changePercent: 5.26,
    pinned: false,
    order: 0,
    quoteLoading: false,
    quoteCachedAt: "2026-03-02T08:00:00.000Z",
    ...fields,
  } as WatchlistStock;
}

export const fakeWatchlist = {
  rows: [row("600519", "贵州茅台"), row("000001", "平安银行")] as WatchlistStock[],
  loading: false,
  added: [] as unknown[],
  pinned: [] as string[],
  usingMock: false,
};

const FAKE_ROWS_STORE = { get: () => fakeWatchlist.rows, subscribe: () => () => {} };

export function useFakeStocks(): UseStocksResult {
  return {
    stocks: fakeWatchlist.rows,
    loading: fakeWatchlist.loading,
    usingMock: fakeWatchlist.usingMock,
    cloudSyncReady: true,
    addStock: (asset) => {
      fakeWatchlist.added.push(asset);
      return true;
    },
    removeStock: () => {},
    togglePin: (assetId) => void fakeWatchlist.pinned.push(assetId),
    reorderStock: () => {},
    clearAll: () => {},
    hasStock: () => false,
    refresh: () => Promise.resolve(),
    latestRows: () => fakeWatchlist.rows,
    // Read when the views render; a test that changes the rows renders again.
    rowsStore: FAKE_ROWS_STORE,
  };
}

export function FakeSignInForm({ initialMessage }: SignInFormProps) {
  return (
    <div className="sign-in-form">
      <p data-testid="sign-in-message">{initialMessage ?? ""}</p>
    </div>
  );
}

export function FakeAiPanel({ authenticated, onRequireLogin, prefill, onGoAdd }: AiPanelProps) {
  return (
    <div className="ai-panel" data-testid="ai-panel" data-prefill={prefill?.text ?? ""}>
      {authenticated ? null : (
        <button type="button" onClick={onRequireLogin}>
          AI 登录
        </button>
      )}
      <button type="button" onClick={onGoAdd}>
        去添加
      </button>
    </div>
  );
}

export const SEARCH_RESULT = { market: "sz", symbol: "300750", name: "宁德时代" };

export function FakeSearchPanel({ onAdd, onClose }: SearchPanelProps) {
  return (
    <div className="search-panel">
      <button type="button" onClick={() => onAdd(SEARCH_RESULT)}>
        添加宁德时代
      </button>
      <button type="button" onClick={onClose}>
        关闭搜索
      </button>
    </div>
  );
}

export function FakeAlertForm({ stockName, currentPrice, currentChangePercent, prevClose, onSubmit }: AlertFormProps) {
  return (
    <div
      className="alert-form"
      data-testid="alert-form"
      data-current-price={String(currentPrice)}
      data-current-change={String(currentChangePercent)}
      data-prev-close={String(prevClose)}
    >
      {stockName}
      <button type="button" onClick={() => void onSubmit({ condition: "above", target_price: 1800, note: "" })}>
        创建提醒
      </button>
    </div>
  );
}

export const fakeAlerts = {
  service: { start: vi.fn<AlertService["start"]>(() => Promise.resolve()), stop: vi.fn() },
  create: vi.fn<PriceAlertsState["create"]>(() => Promise.resolve({ id: "r1" })),
  enqueue: vi.fn((_payload: unknown, _bus: unknown) => Promise.resolve()),
  drain: vi.fn((_userId: string, _bus: unknown) => Promise.resolve()),
  markUserAdded: vi.fn(),
  reset() {
    this.service.start = vi.fn<AlertService["start"]>(() => Promise.resolve());
    this.service.stop = vi.fn();
    this.create = vi.fn<PriceAlertsState["create"]>(() => Promise.resolve({ id: "r1" }));
    this.enqueue = vi.fn((_payload: unknown, _bus: unknown) => Promise.resolve());
    this.drain = vi.fn((_userId: string, _bus: unknown) => Promise.resolve());
    this.markUserAdded = vi.fn();
  },
};

const noop = () => {};

function useFakePriceAlerts(): PriceAlertsState {
  return {
    rules: [],
    loading: false,
    error: null,
    userId: null,
    hasUnreadTriggered: false,
    markTriggeredRead: noop,
    refresh: noop,
    create: (input) => fakeAlerts.create(input),
  };
}

export function FakeStockDetail({ stock, marketOverride, isIndex, onClose }: StockDetailProps) {
  return (
    <section
      className="stock-detail"
      data-testid="stock-detail"
      data-market={marketOverride ?? ""}
      data-prev-close={stock.prevClose}
      data-price={hasReceivedQuote(stock) && Number.isFinite(stock.price) ? stock.price.toFixed(2) : "--"}
      data-change={hasReceivedQuote(stock) && Number.isFinite(stock.changePercent) ? stock.changePercent.toFixed(2) : "--"}
      data-index={isIndex ? "yes" : "no"}
    >
      {stock.name}
      <button type="button" onClick={onClose}>
        关闭详情
      </button>
    </section>
  );
}

export const INDEX_ITEMS = [
  { label: "创业板", code: "399006", name: "创业板指", price: 2000, changePercent: 1, priority: 3 },
  { label: "科创50", code: "000688", name: "科创50", price: 1000, changePercent: -100, priority: 4 },
  { label: "北证50", code: "899050", name: "北证50", price: 1200, changePercent: -150, priority: 5 },
];

export function FakeMarketStatusBar({ isMock, enabled, onIndexClick }: MarketStatusBarProps) {
  return (
    <footer className="status-bar" data-enabled={String(enabled)} data-stale={String(isMock)}>
      {INDEX_ITEMS.map((item) => (
        <button key={item.code} type="button" onClick={() => onIndexClick?.(item)}>
          {item.name}
        </button>
      ))}
    </footer>
  );
}

/** What the menu-bar title rotation was last handed, per render. */
export const trayCalls: Array<{ rows: number; enabled: boolean; intervalMs: number }> = [];

export const fakeMessages: MessageCenterState = { unreadCount: 0 };

export const viewOverrides = {
  useAuth: useFakeAuth,
  accountClient: fakeAccountClient,
  trackEvent: (event: string, props?: Record<string, unknown>) => void tracked.push([event, props]),
  useStocks: useFakeStocks,
  SignInForm: FakeSignInForm,
  AiPanel: FakeAiPanel,
  StockDetail: FakeStockDetail,
  MarketStatusBar: FakeMarketStatusBar,
  useMessageCenter: () => fakeMessages,
  SearchPanel: FakeSearchPanel,
  AlertForm: FakeAlertForm,
  usePriceAlerts: useFakePriceAlerts,
  getAlertService: () => fakeAlerts.service,
  enqueueAlertFact: (payload: unknown, bus: unknown) => fakeAlerts.enqueue(payload, bus),
  drainAlertFactOutbox: (userId: string, bus: unknown) => fakeAlerts.drain(userId, bus),
  useWatchlistSnapshotSync: () => (symbol: string) => fakeAlerts.markUserAdded(symbol),
  useTrayTitleRotation: (rows: readonly WatchlistStock[] | (() => readonly WatchlistStock[]), enabled: boolean, intervalMs: number) =>
    void trayCalls.push({ rows: (typeof rows === "function" ? rows() : rows).length, enabled, intervalMs }),
};
