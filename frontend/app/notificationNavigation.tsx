// The page's side of a clicked alert notification: list the back end's
// queue at start and on every wake-up, open the detail of the first intent
// that belongs to the signed-in user, and acknowledge it only once the
// detail is on screen with nothing over it. Until then the intent stays
// queued, so a reload opens it again.

import { useCallback, useEffect, useRef, useState } from "react";
import { parseLegacyStockCode, toAssetId } from "../market/assets";
import type { WatchlistStock } from "../market/watchlist";
import {
  ackPendingNavigation as ackPendingNavigationDefault,
  listPendingNavigations as listPendingNavigationsDefault,
  onNavigationWakeup as onNavigationWakeupDefault,
  type NotificationNavigationIntent,
} from "../alerts/notificationBridge";

export const FIRST_LOOK_MS = 200;
export const RELOOK_MS = 50;
export const ACK_RETRY_MS = 1500;

/** The detail row of an intent whose stock is not in the watchlist. */
export function navigationFallbackRow(intent: NotificationNavigationIntent): WatchlistStock {
  const key = parseLegacyStockCode(intent.code);
  if (!key) throw new Error(`通知包含无效证券代码: ${intent.code}`);
  const changePercent = intent.changePercent ?? 0;
  const base = 1 + changePercent / 100;
  const prevClose = base > 0 ? intent.price / base : intent.price;
  return {
    ...key,
    assetId: toAssetId(key),
    code: key.symbol,
    name: intent.name,
    price: intent.price,
    changePercent,
    changeAmount: intent.price - prevClose,
    prevClose,
    order: Number.MAX_SAFE_INTEGER,
    pinned: false,
    quoteLoading: false,
  };
}

export interface NavigationUser {
  readonly id: string;
  readonly needs_phone_binding?: boolean | null;
}

export interface NotificationDetailRequest {
  code: string;
  fallback: WatchlistStock;
  market: string;
  notificationId: string;
}

/** What the app root lends the navigation: its user, tabs, detail and overlays. */
export interface NotificationNavigationHost {
  user: NavigationUser | null;
  authLoading: boolean;
  shownTab: string;
  transitionPhase: string;
  switchTab(tab: "market", source?: string): void;
  /** The search panel, support modal, skin picker, alert form and context menu are all closed. */
  overlaysClosed: boolean;
  /** Closes the search panel, support modal, skin picker, alert form and context menu. */
  closeOverlays(): void;
  detail: { open: boolean; target: string | null; notificationId: string | null };
  /** Closes the context menu; detailIndex none; target, fallback, market and id set; detail open. */
  openNotificationDetail(request: NotificationDetailRequest): void;
  /** Closes the detail (and clears its three notification fields) when it shows this notification. */
  closeNotificationDetail(notificationId: string): void;
  trackEvent(name: string, properties: Record<string, unknown>): void;
}

export interface NotificationNavigationDeps {
  listPendingNavigations?: () => Promise<NotificationNavigationIntent[]>;
  ackPendingNavigation?: (notificationId: string) => Promise<void>;
  onNavigationWakeup?: (handler: () => void) => Promise<() => void>;
  root?: () => ParentNode;
}

export interface NotificationNavigation {
  currentNavigation: NotificationNavigationIntent | null;
  /** Sign-out and a superseded session drop the intent being handled. */
  dropCurrentNavigation(): void;
}

function detailVisible(root: ParentNode): boolean {
  for (const layer of root.querySelectorAll(".motion-layer-detail")) {
    if (!layer.classList.contains("is-exiting") && layer.querySelector(".stock-detail")) return true;
  }
  return false;
}

function somethingCovers(root: ParentNode): boolean {
  return root.querySelector(".motion-layer-panel, .motion-layer-popover, .motion-layer-modal") !== null;
}

export function useNotificationNavigation(
  input: NotificationNavigationHost,
  deps: NotificationNavigationDeps = {},
): NotificationNavigation {
  const list = deps.listPendingNavigations ?? listPendingNavigationsDefault;
  const ack = deps.ackPendingNavigation ?? ackPendingNavigationDefault;
  const onWakeup = deps.onNavigationWakeup ?? onNavigationWakeupDefault;
  const root = deps.root ?? (() => document);

  const [pending, setPending] = useState<NotificationNavigationIntent[]>([]);
  const [current, setCurrent] = useState<NotificationNavigationIntent | null>(null);
  const listGeneration = useRef(0);
  // Intents that cannot be opened; skipped even if a listing brings them back.
  const dropped = useRef(new Set<string>());

  // The latest input, for effects that act on it without re-arming.
  const latest = useRef(input);
  latest.current = input;

  const refreshPendingNavigations = useCallback(async () => {
    const generation = ++listGeneration.current;
    const result = await list();
    if (listGeneration.current === generation) setPending(result);
  }, [list]);

  // 1. Listening, once.
  useEffect(() => {
    let unmounted = false;
    let stop: (() => void) | null = null;
    const handler = () => {
      refreshPendingNavigations().catch((error) => console.warn("[app] 读取待处理通知导航失败", error));
    };
    onWakeup(handler)
      .then(
        (stopListening) => {
          if (unmounted) stopListening();
          else stop = stopListening;
        },
        (error) => console.warn("[app] 监听通知导航失败", error),
      )
      .finally(() => {
        if (!unmounted) handler();
      });
    return () => {
      unmounted = true;
      listGeneration.current += 1;
      stop?.();
    };
  }, [onWakeup, refreshPendingNavigations]);

  const { authLoading, user, shownTab, transitionPhase } = input;
  const userId = user?.id ?? null;
  const needsBinding = user?.needs_phone_binding === true;
  const ownsCurrent = current !== null && !authLoading && userId === current.ownerUserId && !needsBinding;

  // 2. Dropping the current intent when its owner is not the one signed in.
  useEffect(() => {
    if (!current || authLoading) return;
    if (userId !== null && userId === current.ownerUserId && !needsBinding) return;
    setCurrent(null);
    latest.current.closeNotificationDetail(current.notificationId);
  }, [current, authLoading, userId, needsBinding]);

  // 3. Choosing the first intent of the signed-in user.
  useEffect(() => {
    if (authLoading || userId === null || needsBinding || current !== null) return;
    const intent = pending.find((p) => p.ownerUserId === userId && !dropped.current.has(p.notificationId));
    if (!intent) return;
    try {
      navigationFallbackRow(intent);
    } catch (error) {
      // An intent that cannot be opened would stay first in the queue for
      // ever: say so, acknowledge it and take the next one.
      console.warn("[app] 通知导航无法打开，已丢弃", intent.code, error);
      const id = intent.notificationId;
      dropped.current.add(id);
      ack(id).catch((ackError) => {
        // Still queued: the next listing brings it back and the drop is tried again.
        dropped.current.delete(id);
        console.warn("[app] 丢弃通知导航失败", ackError);
      });
      setPending((list) => list.filter((p) => p.notificationId !== intent.notificationId));
      return;
    }
    const app = latest.current;
    app.closeOverlays();
    setCurrent(intent);
    app.trackEvent("alert_notify_click", { code: intent.code, market: intent.market });
    app.switchTab("market", "alert_notification");
  }, [authLoading, userId, needsBinding, current, pending, ack]);

  // 4. Opening the detail once the market view is in.
  useEffect(() => {
    if (!current || !ownsCurrent || shownTab !== "market" || transitionPhase === "exiting") return;
    latest.current.openNotificationDetail({
      code: current.code,
      fallback: navigationFallbackRow(current),
      market: current.market,
      notificationId: current.notificationId,
    });
  }, [current, ownsCurrent, shownTab, transitionPhase]);

  // 5. Acknowledging once the detail is on screen and nothing covers it.
  const armed =
    current !== null &&
    ownsCurrent &&
    input.detail.notificationId === current.notificationId &&
    input.detail.target === current.code &&
    shownTab === "market" &&
    transitionPhase !== "exiting" &&
    input.overlaysClosed &&
    input.detail.open;

  useEffect(() => {
    if (!armed || !current) return;
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const look = () => {
      if (cancelled) return;
      const page = root();
      if (!detailVisible(page) || somethingCovers(page)) {
        timer = setTimeout(look, RELOOK_MS);
        return;
      }
      ack(current.notificationId).then(
        () => {
          if (cancelled) return;
          listGeneration.current += 1;
          setPending((list) => list.filter((p) => p.notificationId !== current.notificationId));
          setCurrent((now) => (now?.notificationId === current.notificationId ? null : now));
          refreshPendingNavigations().catch((error) => console.warn("[app] 确认后刷新通知导航失败", error));
        },
        (error) => {
          if (cancelled) return;
          console.warn("[app] 确认通知导航失败，将重试", error);
          timer = setTimeout(look, ACK_RETRY_MS);
        },
      );
    };
    timer = setTimeout(look, FIRST_LOOK_MS);
    return () => {
      cancelled = true;
      if (timer !== undefined) clearTimeout(timer);
    };
    // Re-armed by every change of the conditions, which `armed` and these carry.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [armed, current, input.overlaysClosed, input.detail.open, shownTab, transitionPhase, ack, refreshPendingNavigations]);

  const dropCurrentNavigation = useCallback(() => setCurrent(null), []);
  return { currentNavigation: current, dropCurrentNavigation };
}
