// The page's side of desktop notifications: permission, sending, and the
// queue of clicked-notification navigations kept by the back end.

import { invoke, isDesktopShell, listen } from "../desktop/bridge";
import { notification as notificationPlugin } from "../desktop/plugins";

export type NavigationMarket = "sh" | "sz" | "bj" | "hk" | "us";

/** What a clicked alert notification asks the page to open. */
export interface NotificationNavigationIntent {
  readonly notificationId: string;
  readonly ownerUserId: string;
  readonly code: string;
  readonly name: string;
  readonly market: NavigationMarket;
  readonly price: number;
  readonly changePercent: number | null;
  readonly triggeredAt: string;
}

export type AlertNotificationNavigation = Omit<NotificationNavigationIntent, "notificationId">;

export interface SystemNotificationPayload {
  readonly title: string;
  readonly body: string;
  readonly focusOnClick?: boolean;
  readonly navigation?: AlertNotificationNavigation;
}

export const NAVIGATION_WAKEUP_EVENT = "notification-navigation-wakeup";

let rememberedPermission: "granted" | "denied" | null = null;

/** For tests: forget the remembered permission answer. */
export function resetNotificationPermission(): void {
  rememberedPermission = null;
}

interface NotificationGlobal {
  permission: string;
  requestPermission(): Promise<string>;
}

function webNotification(): NotificationGlobal | undefined {
  return (globalThis as unknown as { Notification?: NotificationGlobal }).Notification;
}

/** Asks once per page life; the answer is remembered. */
export async function ensureNotificationPermission(): Promise<boolean> {
  if (rememberedPermission !== null) return rememberedPermission === "granted";
  try {
    const web = webNotification();
    let granted: boolean;
    if (web && web.permission !== "default") {
      granted = web.permission === "granted";
    } else {
      granted = (await notificationPlugin.isPermissionGranted()) === true;
    }
    if (!granted) {
      const answer = web ? await web.requestPermission() : await notificationPlugin.requestPermission();
      granted = answer === "granted";
    }
    rememberedPermission = granted ? "granted" : "denied";
    return granted;
  } catch (error) {
    console.warn("[notification] 权限探测失败，降级为 console 输出", error);
    rememberedPermission = "denied";
    return false;
  }
}

/** Never rejects: a notification that cannot be shown is a console line. */
export async function sendSystemNotification(
  payload: SystemNotificationPayload,
  isCurrent: () => boolean = () => true,
): Promise<void> {
  try {
    if (!isCurrent()) return;
    if (!isDesktopShell()) {
      if (isCurrent()) console.info("[notification:dev]", payload.title, "-", payload.body);
      return;
    }
    const permitted = await ensureNotificationPermission();
    if (!isCurrent()) return;
    if (!permitted) {
      console.info("[notification:denied]", payload.title, "-", payload.body);
      return;
    }
    const args: Record<string, unknown> = {
      title: payload.title,
      body: payload.body,
      focusOnClick: payload.focusOnClick ?? false,
    };
    if (payload.navigation) args.navigation = payload.navigation;
    await invoke("send_alert_notification", args);
  } catch (error) {
    console.warn("[notification] 发送失败，降级为 console", error, payload);
  }
}

const NAVIGATION_MARKETS: readonly string[] = ["sh", "sz", "bj", "hk", "us"];
const NAVIGATION_CODE = /^(?:[0-9]{4,6}|[A-Z][A-Z0-9.]{0,9})$/;

function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** One queued record as the page accepts it, or null. */
export function parsePendingNavigation(record: unknown): NotificationNavigationIntent | null {
  if (typeof record !== "object" || record === null || Array.isArray(record)) return null;
  const r = record as Record<string, unknown>;
  if (!nonEmptyText(r.notificationId) || !nonEmptyText(r.ownerUserId)) return null;
  if (typeof r.code !== "string" || !NAVIGATION_CODE.test(r.code)) return null;
  if (typeof r.name !== "string" || r.name.trim() === "") return null;
  if (typeof r.market !== "string" || !NAVIGATION_MARKETS.includes(r.market)) return null;
  if (!finite(r.price) || r.price <= 0) return null;
  if (!("changePercent" in r) || (r.changePercent !== null && !finite(r.changePercent))) return null;
  if (!nonEmptyText(r.triggeredAt) || Number.isNaN(Date.parse(r.triggeredAt))) return null;
  return Object.freeze({
    notificationId: r.notificationId,
    ownerUserId: r.ownerUserId,
    code: r.code,
    name: r.name.trim(),
    market: r.market as NavigationMarket,
    price: r.price,
    changePercent: r.changePercent as number | null,
    triggeredAt: r.triggeredAt,
  });
}

export async function listPendingNavigations(): Promise<NotificationNavigationIntent[]> {
  if (!isDesktopShell()) return [];
  const reply = await invoke<unknown>("list_pending_notification_navigations");
  if (!Array.isArray(reply)) return [];
  const intents: NotificationNavigationIntent[] = [];
  for (const record of reply) {
    const intent = parsePendingNavigation(record);
    if (intent) intents.push(intent);
  }
  return intents;
}

export async function ackPendingNavigation(notificationId: string): Promise<void> {
  if (!isDesktopShell()) return;
  if (notificationId === "") throw new Error("notificationId is required");
  await invoke("ack_pending_notification_navigation", { notificationId });
}

export async function onNavigationWakeup(callback: () => void): Promise<() => void> {
  if (!isDesktopShell()) return () => {};
  return listen(NAVIGATION_WAKEUP_EVENT, () => callback());
}
