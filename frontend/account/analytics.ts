// Usage analytics: typed events queued in local storage and uploaded in
// batches to the account service, with back-off after failures. The ticker
// window forwards its events to the main window. Nothing here ever throws
// to a caller or shows anything to the user.

import { emit, isDesktopShell, listen, type UnlistenFn } from "../desktop/bridge";
import { app as appPlugin } from "../desktop/plugins";
import { monotonicNow } from "../market/monotonicClock";
import { accountClient } from "./accountClient";
import { accountApiUrl } from "./accountConfig";
import { ANALYTICS_EVENTS, isAnalyticsEvent, validateProps } from "./analyticsEvents";
import { readItem, removeItem, writeItem } from "./storage";

export { ANALYTICS_EVENTS } from "./analyticsEvents";

export const ANALYTICS_ANON_ID_KEY = "tavelund_analytics_anon_id_v1";
export const ANALYTICS_SESSION_KEY = "tavelund_analytics_session_v2";
export const ANALYTICS_FIRST_SESSION_KEY = "tavelund_analytics_first_session_done_v1";
export const ANALYTICS_FIRST_WATCHLIST_KEY = "tavelund_analytics_first_watchlist_v1";
export const ANALYTICS_QUEUE_KEY = "tavelund_analytics_queue_v1";
export const ANALYTICS_OPT_OUT_KEY = "tavelund_analytics_opt_out_v1";
export const ANALYTICS_SEEN_PREFIX = "tavelund_analytics_seen_v1:";
export const ANALYTICS_FORWARD_EVENT = "analytics:track";

export const ANALYTICS_SCHEMA_VERSION = 1;
export const ANALYTICS_SESSION_IDLE_MS = 1_800_000;
export const ANALYTICS_BATCH_TRIGGER = 20;
export const ANALYTICS_FLUSH_DELAY_MS = 5000;
export const ANALYTICS_QUEUE_MAX = 500;
export const ANALYTICS_UPLOAD_MAX = 50;
export const ANALYTICS_BACKOFF_MS: readonly number[] = Object.freeze([0, 5000, 15000, 60000, 300000]);
/** A critical record refused this many times with a 4xx is given up. */
export const ANALYTICS_CRITICAL_REFUSALS_MAX = 3;

export interface AnalyticsRecord {
  event: string;
  ts: string;
  anon_id: string;
  session_id: string;
  user_id?: string;
  props: Record<string, unknown>;
}

export type FlushReason = "batch-full" | "interval" | "startup" | "manual" | "online";

interface StoredSession {
  id: string;
  lastEventAt: number;
}

// ---- page state ----

let queue: AnalyticsRecord[] | null = null;
let running = false;
let timer: ReturnType<typeof setTimeout> | null = null;
let failureLevel = 0;
let backoffUntil: number | null = null;
let pageAnonId: string | null = null;
let pageSession: StoredSession | null = null;
let currentPage: string | null = null;
const trackedOnce = new Set<string>();
let firstWatchlistTracked = false;
let appVersion = "dev";
let lifecycleInstalled = false;
// 4xx refusals of critical records, by record (this page's copies).
let refusals = new WeakMap<AnalyticsRecord, number>();

function guard(action: () => void): void {
  try {
    action();
  } catch {
    // Analytics never disturb the page.
  }
}

function optedOut(): boolean {
  return readItem(ANALYTICS_OPT_OUT_KEY) === "1";
}

function inTickerWindow(): boolean {
  try {
    return new URLSearchParams(globalThis.location?.search ?? "").get("view") === "ticker";
  } catch {
    return false;
  }
}

function isCritical(record: AnalyticsRecord): boolean {
  return ANALYTICS_EVENTS[record.event]?.critical === true;
}

// ---- ids ----

function randomUuid(): string | null {
  const cryptoApi = globalThis.crypto as Crypto | undefined;
  try {
    if (cryptoApi && typeof cryptoApi.randomUUID === "function") return cryptoApi.randomUUID();
    if (cryptoApi && typeof cryptoApi.getRandomValues === "function") {
      const bytes = cryptoApi.getRandomValues(new Uint8Array(16));
      bytes[6] = (bytes[6] & 0x0f) | 0x40;
      bytes[8] = (bytes[8] & 0x3f) | 0x80;
      const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
      return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
    }
  } catch {
    return null;
  }
  return null;
}

function anonymousId(): string | null {
  const stored = readItem(ANALYTICS_ANON_ID_KEY);
  if (stored) return stored;
  if (pageAnonId) return pageAnonId;
  const made = randomUuid();
  if (!made) return null;
  pageAnonId = made;
  writeItem(ANALYTICS_ANON_ID_KEY, made);
  return made;
}

function readSession(): StoredSession | null {
  const text = readItem(ANALYTICS_SESSION_KEY);
  if (text !== null) {
    try {
      const parsed = JSON.parse(text) as Partial<StoredSession> | null;
      if (parsed && typeof parsed.id === "string" && typeof parsed.lastEventAt === "number") {
        return { id: parsed.id, lastEventAt: parsed.lastEventAt };
      }
    } catch {
      // Unreadable: the in-page copy stands in.
    }
  }
  return pageSession;
}

/** The session at instant t (reused within 30 idle minutes), or null when none can be made. */
function touchSession(t: number): { id: string; isNew: boolean } | null {
  const old = readSession();
  let next: StoredSession;
  let isNew = false;
  if (old && t - old.lastEventAt <= ANALYTICS_SESSION_IDLE_MS) {
    next = { id: old.id, lastEventAt: t };
  } else {
    const id = randomUuid();
    if (id) {
      next = { id, lastEventAt: t };
      isNew = true;
    } else if (old) {
      next = { id: old.id, lastEventAt: t };
    } else {
      return null;
    }
  }
  pageSession = next;
  writeItem(ANALYTICS_SESSION_KEY, JSON.stringify(next));
  return { id: next.id, isNew };
}

// ---- queue ----

function restoreQueue(): AnalyticsRecord[] {
  if (queue !== null) return queue;
  queue = [];
  const text = readItem(ANALYTICS_QUEUE_KEY);
  if (text === null) return queue;
  try {
    const parsed: unknown = JSON.parse(text);
    if (Array.isArray(parsed)) {
      queue = parsed.filter(
        (entry): entry is AnalyticsRecord =>
          typeof entry === "object" &&
          entry !== null &&
          !Array.isArray(entry) &&
          isAnalyticsEvent((entry as AnalyticsRecord).event) &&
          typeof (entry as AnalyticsRecord).ts === "string" &&
          typeof (entry as AnalyticsRecord).anon_id === "string" &&
          typeof (entry as AnalyticsRecord).session_id === "string",
      );
    }
  } catch {
    queue = [];
  }
  return queue;
}

function storeQueue(): void {
  if (!queue || queue.length === 0) removeItem(ANALYTICS_QUEUE_KEY);
  else writeItem(ANALYTICS_QUEUE_KEY, JSON.stringify(queue));
}

/** Above the limit, the oldest non-critical records go; critical ones never go here. */
function trimQueue(records: AnalyticsRecord[]): AnalyticsRecord[] {
  let excess = records.length - ANALYTICS_QUEUE_MAX;
  if (excess <= 0) return records;
  return records.filter((record) => {
    if (excess > 0 && !isCritical(record)) {
      excess -= 1;
      return false;
    }
    return true;
  });
}

// ---- upload ----

function schedule(): void {
  if (timer !== null) return;
  timer = setTimeout(() => {
    timer = null;
    void flushAnalytics("interval");
  }, ANALYTICS_FLUSH_DELAY_MS);
}

function backOff(): void {
  failureLevel = Math.min(ANALYTICS_BACKOFF_MS.length - 1, failureLevel + 1);
  backoffUntil = monotonicNow() + ANALYTICS_BACKOFF_MS[failureLevel];
}

/** One upload attempt; the reason only tells callers' intent apart (every reason uploads alike). */
export async function flushAnalytics(_reason: FlushReason = "manual"): Promise<void> {
  try {
    if (running) return;
    const records = restoreQueue();
    if (records.length === 0) return;
    if (backoffUntil !== null && monotonicNow() < backoffUntil) return;
    if (typeof navigator !== "undefined" && navigator.onLine === false) {
      schedule();
      return;
    }
    running = true;
    const batch = records.slice(0, ANALYTICS_UPLOAD_MAX);
    try {
      const headers: Record<string, string> = { "Content-Type": "application/json" };
      const token = accountClient.getAccessToken();
      if (token) headers.Authorization = `Bearer ${token}`;
      let status = 0;
      try {
        const response = await fetch(accountApiUrl("/analytics/collect"), {
          method: "POST",
          headers,
          keepalive: true,
          body: JSON.stringify({ events: batch }),
        });
        status = response.status;
      } catch {
        status = 0;
      }
      // Events tracked meanwhile may have trimmed records of the batch from
      // the head, so what was sent is removed by identity, not by count.
      const sent = new Set(batch);
      const unsent = restoreQueue().filter((record) => !sent.has(record));
      if (status >= 200 && status <= 299) {
        queue = unsent;
        storeQueue();
        failureLevel = 0;
        backoffUntil = null;
      } else if (status >= 400 && status <= 499 && status !== 429) {
        // The batch was refused for what it holds: only critical records stay,
        // and not one that has been refused too often.
        const kept = batch.filter((record) => {
          if (!isCritical(record)) return false;
          const count = (refusals.get(record) ?? 0) + 1;
          refusals.set(record, count);
          return count < ANALYTICS_CRITICAL_REFUSALS_MAX;
        });
        queue = [...kept, ...unsent];
        storeQueue();
        backOff();
      } else {
        backOff();
      }
    } finally {
      running = false;
      if (restoreQueue().length > 0) schedule();
    }
  } catch {
    running = false;
  }
}

// ---- tracking ----

function platformName(): string {
  try {
    const nav = globalThis.navigator;
    const text = `${nav?.platform ?? ""} ${nav?.userAgent ?? ""}`.toLowerCase();
    if (text.includes("mac")) return "macos";
    if (text.includes("win")) return "windows";
    if (text.includes("linux")) return "linux";
  } catch {
    // fall through
  }
  return "other";
}

export function trackEvent(name: string, props?: Record<string, unknown>): void {
  guard(() => {
    if (!isAnalyticsEvent(name)) return;
    if (optedOut()) return;
    if (inTickerWindow()) {
      if (isDesktopShell()) {
        void emit(ANALYTICS_FORWARD_EVENT, { event: name, props: props ?? {} }).catch(() => {});
      }
      return;
    }
    const eventDefinition = ANALYTICS_EVENTS[name];
    const validated = validateProps(eventDefinition, typeof props === "object" && props !== null ? props : undefined);
    if (validated === null) return;
    const anonId = anonymousId();
    if (!anonId) return;
    const t = Date.now();
    const session = touchSession(t);
    if (!session) return;
    const full: Record<string, unknown> = {
      ...validated,
      platform: platformName(),
      app_version: appVersion,
      schema_ver: ANALYTICS_SCHEMA_VERSION,
    };
    if (currentPage !== null && !("page" in validated)) full.page = currentPage;
    const userId = accountClient.getUserId();
    const record: AnalyticsRecord = {
      event: name,
      ts: new Date(t).toISOString(),
      anon_id: anonId,
      session_id: session.id,
      ...(userId ? { user_id: userId } : {}),
      props: full,
    };
    queue = trimQueue([...restoreQueue(), record]);
    storeQueue();
    if (queue.length >= ANALYTICS_BATCH_TRIGGER) void flushAnalytics("batch-full");
    else schedule();
  });
}

export function trackOncePerSession(name: string, key: string = name, props?: Record<string, unknown>): void {
  guard(() => {
    if (trackedOnce.has(key)) return;
    const marker = ANALYTICS_SEEN_PREFIX + key;
    if (readItem(marker, "sessionStorage") !== null) return;
    writeItem(marker, "1", "sessionStorage");
    trackedOnce.add(key);
    trackEvent(name, props);
  });
}

export function trackWatchlistAdd(props: { code: string; market: string; source?: string }): void {
  guard(() => {
    trackEvent("watchlist_add", props);
    if (firstWatchlistTracked || readItem(ANALYTICS_FIRST_WATCHLIST_KEY) === "1") return;
    writeItem(ANALYTICS_FIRST_WATCHLIST_KEY, "1");
    firstWatchlistTracked = true;
    trackEvent("first_watchlist", { code: props.code, market: props.market });
  });
}

export function setAnalyticsPage(page: string): void {
  currentPage = typeof page === "string" ? page : null;
}

// ---- start-up ----

const VERSION_PATTERN =
  /^(?:dev|(?:0|[1-9]\d{0,3})\.(?:0|[1-9]\d{0,3})\.(?:0|[1-9]\d{0,3})(?:-[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?(?:\+[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?)$/;

export function isAnalyticsVersion(text: unknown): text is string {
  return typeof text === "string" && text.length <= 32 && VERSION_PATTERN.test(text);
}

function buildTimeVersion(): string | null {
  const env = (import.meta as unknown as { env?: Record<string, unknown> }).env;
  const text = env?.VITE_APP_VERSION;
  return isAnalyticsVersion(text) ? text : null;
}

async function resolveVersion(): Promise<void> {
  let resolved: string | null = null;
  if (isDesktopShell()) {
    try {
      const version = await appPlugin.getVersion();
      if (isAnalyticsVersion(version)) resolved = version;
    } catch {
      resolved = null;
    }
  }
  appVersion = resolved ?? buildTimeVersion() ?? "dev";
}

function installLifecycle(): void {
  if (lifecycleInstalled || typeof window === "undefined") return;
  lifecycleInstalled = true;
  const uploadNow = (reason: FlushReason) => {
    backoffUntil = null;
    void flushAnalytics(reason);
  };
  window.addEventListener("beforeunload", () => uploadNow("manual"));
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") {
      trackEvent("app_background");
      uploadNow("manual");
    } else if (document.visibilityState === "visible") {
      trackEvent("app_foreground");
    }
  });
  window.addEventListener("online", () => uploadNow("online"));
}

export function startAnalytics(options: { isColdStart?: boolean } = {}): void {
  guard(() => {
    if (optedOut()) return;
    void resolveVersion().catch(() => {});
    restoreQueue();
    const session = touchSession(Date.now());
    trackEvent("app_open", { is_cold_start: options.isColdStart ?? true });
    if (session?.isNew) {
      const first = readItem(ANALYTICS_FIRST_SESSION_KEY) === null;
      writeItem(ANALYTICS_FIRST_SESSION_KEY, "1");
      trackEvent("session_start", { is_first_session: first });
    }
    installLifecycle();
    void flushAnalytics("startup");
  });
}

/** In the main window: tracks the events the ticker window forwards. Returns the stop function. */
export function listenForwardedAnalytics(): () => void {
  let stopped = false;
  let unlisten: UnlistenFn | null = null;
  guard(() => {
    if (!isDesktopShell()) return;
    void listen<unknown>(ANALYTICS_FORWARD_EVENT, ({ payload }) => {
      guard(() => {
        const record = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {};
        if (!isAnalyticsEvent(record.event)) return;
        const props =
          typeof record.props === "object" && record.props !== null && !Array.isArray(record.props)
            ? (record.props as Record<string, unknown>)
            : undefined;
        trackEvent(record.event, props);
      });
    }).then(
      (stop) => {
        if (stopped) stop();
        else unlisten = stop;
      },
      () => {},
    );
  });
  return () => {
    stopped = true;
    if (unlisten) {
      unlisten();
      unlisten = null;
    }
  };
}

/** The queue as this page holds it (tests and diagnostics). */
export function analyticsQueue(): readonly AnalyticsRecord[] {
  return restoreQueue();
}

/** The current back-off instant, or null (tests). */
export function analyticsBackoffUntil(): number | null {
  return backoffUntil;
}

/** Forgets the page state (tests only: one page per test). */
export function resetAnalyticsForTests(): void {
  if (timer !== null) clearTimeout(timer);
  queue = null;
  running = false;
  timer = null;
  failureLevel = 0;
  backoffUntil = null;
  pageAnonId = null;
  pageSession = null;
  currentPage = null;
  trackedOnce.clear();
  firstWatchlistTracked = false;
  appVersion = "dev";
  refusals = new WeakMap();
}
