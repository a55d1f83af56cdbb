// The page's one account client: it alone stores the session and its token,
// makes the device id, signs users in, checks a restored session once per
// launch, tells listeners about every change of the signed-in state, and
// offers `authenticatedFetch` to every other feature. Inside the desktop
// shell its sign-in calls and "/watchlist" go through "auth_request"; all
// other paths, and everything in a plain browser, use the page's fetch.

import { invoke, isDesktopShell } from "../desktop/bridge";
import { accountApiUrl } from "./accountConfig";
import { AuthRequestError } from "./authErrors";
import { clearCloudWatchlistCopy } from "./cloudWatchlistKeys";
import { readItem, removeItem, writeItem } from "./storage";

export { AuthRequestError, authErrorSlug } from "./authErrors";

export const AUTH_SESSION_KEY = "tavelund_auth_v1";
export const DEVICE_ID_KEY = "tavelund_device_id_v1";

export interface AccountUser {
  id: string;
  email: string | null;
  phone: string | null;
  needs_phone_binding: boolean;
}

export interface AccountSession {
  access_token: string;
  expires_at: number;
  token_type: "bearer";
  user: AccountUser;
  [key: string]: unknown;
}

export type AuthEvent = "SIGNED_IN" | "TOKEN_RESTORED" | "SIGNED_OUT" | "SESSION_SUPERSEDED";
export type AuthListener = (event: AuthEvent, session: AccountSession | null) => void;

export interface SignInResult {
  data: { user: AccountUser | null; session: AccountSession | null; needsPhoneBinding: boolean };
  error: Error | null;
}

export interface PlainResult {
  error: Error | null;
}

export type SmsScene = "login" | "register" | "reset" | "bind";

interface TransportResult {
  ok: boolean;
  status: number;
  body: unknown;
}

type Json = Record<string, unknown>;

function asRecord(value: unknown): Json | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : null;
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

export function normalizeAccountUser(raw: unknown, topLevelNeedsBinding?: unknown): AccountUser | null {
  const user = asRecord(raw);
  if (!user || !nonEmptyText(user.id)) return null;
  const email = typeof user.email === "string" ? user.email : null;
  const phone = typeof user.phone === "string" ? user.phone : null;
  const needs =
    typeof topLevelNeedsBinding === "boolean"
      ? topLevelNeedsBinding
      : typeof user.needs_phone_binding === "boolean"
        ? user.needs_phone_binding
        : phone === null;
  return { id: user.id, email, phone, needs_phone_binding: needs };
}

// ---- client state (one page) ----

interface LastSignOut {
  accessToken: string;
  userId: string;
  eventVersion: number;
}

const listeners: Array<{ listener: AuthListener }> = [];
let eventVersion = 0;
let validatedToken: string | null = null;
let inFlight: { token: string; promise: Promise<AccountSession | null> } | null = null;
let supersededToken: string | null = null;
let lastSignOut: LastSignOut | null = null;

function deliver(event: AuthEvent, session: AccountSession | null): void {
  eventVersion += 1;
  for (const entry of [...listeners]) {
    try {
      entry.listener(event, session);
    } catch (error) {
      console.error("[auth] listener failed", error);
    }
  }
}

// ---- stored session ----

/** The stored record when it counts (token, user id and expiry present), without the expiry test. */
function readStoredSession(): AccountSession | null {
  const text = readItem(AUTH_SESSION_KEY);
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  const record = asRecord(parsed);
  if (!record || !nonEmptyText(record.access_token)) return null;
  if (typeof record.expires_at !== "number" || !Number.isFinite(record.expires_at)) return null;
  const user = normalizeAccountUser(record.user);
  if (!user) return null;
  return { ...record, access_token: record.access_token, expires_at: record.expires_at, token_type: "bearer", user };
}

function storeSession(session: AccountSession): void {
  writeItem(AUTH_SESSION_KEY, JSON.stringify(session));
}

/** The stored session that counts and has not expired; an expired one is signed out. */
function currentSession(): AccountSession | null {
  const session = readStoredSession();
  if (!session) {
    removeItem(AUTH_SESSION_KEY);
    return null;
  }
  if (session.expires_at <= nowSeconds()) {
    forceSignOut(session.access_token, "SIGNED_OUT");
    return null;
  }
  return session;
}

function forceSignOut(token: string, reason: "SIGNED_OUT" | "SESSION_SUPERSEDED"): boolean {
  const stored = readStoredSession();
  if (!stored || stored.access_token !== token) {
    // Only an upgrade of an earlier forced sign-out of this token is possible.
    if (
      reason === "SESSION_SUPERSEDED" &&
      !stored &&
      lastSignOut !== null &&
      lastSignOut.accessToken === token &&
      lastSignOut.eventVersion === eventVersion &&
      supersededToken !== token
    ) {
      supersededToken = token;
      const userId = lastSignOut.userId;
      lastSignOut = null;
      clearCloudWatchlistCopy(userId);
      deliver("SESSION_SUPERSEDED", null);
      return true;
    }
    return false;
  }
  if (reason === "SESSION_SUPERSEDED") {
    if (supersededToken === token) return false;
    supersededToken = token;
    lastSignOut = null;
  } else {
    lastSignOut = { accessToken: token, userId: stored.user.id, eventVersion: eventVersion + 1 };
  }
  removeItem(AUTH_SESSION_KEY);
  clearCloudWatchlistCopy(stored.user.id);
  if (validatedToken === token) validatedToken = null;
  if (inFlight?.token === token) inFlight = null;
  deliver(reason, null);
  return true;
}

function apply401Rule(status: number, body: unknown, token: string): void {
  if (status !== 401) return;
  const superseded = asRecord(body)?.error === "AUTH_SESSION_SUPERSEDED";
  forceSignOut(token, superseded ? "SESSION_SUPERSEDED" : "SIGNED_OUT");
}

// ---- device id ----

function makeDeviceId(): string {
  const cryptoApi = globalThis.crypto as Crypto | undefined;
  if (cryptoApi && typeof cryptoApi.randomUUID === "function") return cryptoApi.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

function deviceId(): string | null {
  const stored = readItem(DEVICE_ID_KEY);
  if (stored) return stored;
  const made = makeDeviceId();
  return writeItem(DEVICE_ID_KEY, made) ? made : null;
}

function withDeviceId(body: Json): Json {
  const id = deviceId();
  return id === null ? body : { ...body, device_id: id };
}

// ---- transport ----

async function requestAccountApi(path: string, body: unknown, token: string | null, method = "POST"): Promise<TransportResult> {
  let status: number;
  let replyBody: unknown;
  try {
    if (isDesktopShell()) {
      const reply = await invoke<{ status: number; body: unknown }>("auth_request", {
        args: { path, method, body, accessToken: token },
      });
      status = reply.status;
      replyBody = reply.body;
    } else {
      const headers: Record<string, string> = {};
      if (method === "POST") headers["Content-Type"] = "application/json";
      if (token) headers.Authorization = `Bearer ${token}`;
      const response = await fetch(accountApiUrl(path), {
        method,
        headers,
        body: method === "POST" ? JSON.stringify(body) : undefined,
      });
      status = response.status;
      replyBody = await response.json();
    }
  } catch (error) {
    return { ok: false, status: 0, body: { message: error instanceof Error ? error.message : "网络连接失败" } };
  }
  if (token) apply401Rule(status, replyBody, token);
  return { ok: status >= 200 && status <= 299, status, body: replyBody };
}

// ---- session check ----

function validateRestoredSession(session: AccountSession): Promise<AccountSession | null> {
  const token = session.access_token;
  if (token === validatedToken) return Promise.resolve(session);
  if (inFlight && inFlight.token === token) return inFlight.promise;
  const promise = (async () => {
    const reply = await requestAccountApi("/auth/me", {}, token, "GET");
    const current = currentSession();
    if (!current || current.access_token !== token || reply.status === 0 || reply.status >= 500) return current;
    const body = asRecord(reply.body);
    const user = reply.ok && body ? normalizeAccountUser(body.user, body.needs_phone_binding) : null;
    if (!user) return current;
    const next: AccountSession = { ...current, user };
    storeSession(next);
    validatedToken = token;
    void requestAccountApi("/auth/activity", {}, token);
    return next;
  })();
  const entry = { token, promise };
  inFlight = entry;
  const settle = () => {
    if (inFlight === entry) inFlight = null;
  };
  promise.then(settle, settle);
  return promise;
}

async function getSession(): Promise<{ data: { session: AccountSession | null } }> {
  const session = currentSession();
  if (!session) return { data: { session: null } };
  return { data: { session: await validateRestoredSession(session) } };
}

// ---- sign-in operations ----

const SIGN_IN_FALLBACK = "登录失败，请检查网络后重试";
const PLAIN_FALLBACK = "网络或服务繁忙，请稍后重试";

async function completeSignIn(path: string, body: Json, token: string | null): Promise<SignInResult> {
  const reply = await requestAccountApi(path, body, token);
  const record = asRecord(reply.body);
  const sessionObject = record ? asRecord(record.session) : null;
  const user = record ? normalizeAccountUser(record.user, record.needs_phone_binding) : null;
  if (!reply.ok || !user || !sessionObject || !nonEmptyText(sessionObject.access_token)) {
    return {
      data: { user: null, session: null, needsPhoneBinding: false },
      error: AuthRequestError.fromBody(reply.body, SIGN_IN_FALLBACK),
    };
  }
  const session = { ...sessionObject, token_type: "bearer", user } as AccountSession;
  storeSession(session);
  validatedToken = session.access_token;
  inFlight = null;
  supersededToken = null;
  lastSignOut = null;
  deliver("SIGNED_IN", session);
  return { data: { user, session, needsPhoneBinding: user.needs_phone_binding }, error: null };
}

async function plainRequest(path: string, body: Json, token: string | null): Promise<PlainResult> {
  const reply = await requestAccountApi(path, body, token);
  return { error: reply.ok ? null : AuthRequestError.fromBody(reply.body, PLAIN_FALLBACK) };
}

function getAccessToken(): string | null {
  return currentSession()?.access_token ?? null;
}

function getUserId(): string | null {
  return currentSession()?.user.id ?? null;
}

async function signOut(): Promise<{ error: null }> {
  const stored = readStoredSession();
  removeItem(AUTH_SESSION_KEY);
  if (stored) clearCloudWatchlistCopy(stored.user.id);
  validatedToken = null;
  inFlight = null;
  supersededToken = null;
  lastSignOut = null;
  deliver("SIGNED_OUT", null);
  return { error: null };
}

function onAuthStateChange(listener: AuthListener): { data: { subscription: { unsubscribe(): void } } } {
  const entry = { listener };
  listeners.push(entry);
  const versionAtStart = eventVersion;
  void getSession().then(
    ({ data }) => {
      if (!listeners.includes(entry) || eventVersion !== versionAtStart) return;
      try {
        if (data.session) listener("TOKEN_RESTORED", data.session);
        else listener("SIGNED_OUT", null);
      } catch (error) {
        console.error("[auth] listener failed", error);
      }
    },
    () => {},
  );
  return {
    data: {
      subscription: {
        unsubscribe() {
          const at = listeners.indexOf(entry);
          if (at >= 0) listeners.splice(at, 1);
        },
      },
    },
  };
}

// ---- authenticated fetch ----

async function authenticatedFetch(path: string, init: RequestInit = {}, token?: string | null): Promise<Response> {
  if (typeof path !== "string" || !path.startsWith("/") || path.startsWith("//")) {
    throw new TypeError("authenticatedFetch only accepts relative API paths beginning with /");
  }
  const bearer = token || getAccessToken();
  const headers = new Headers(init.headers ?? undefined);
  if (bearer) headers.set("Authorization", `Bearer ${bearer}`);
  const method = (init.method ?? "GET").toUpperCase();

  let response: Response;
  if (isDesktopShell() && path === "/watchlist" && (method === "GET" || method === "PUT")) {
    let body: unknown = {};
    if (init.body !== undefined && init.body !== null) {
      if (typeof init.body !== "string") throw new Error(`native ${method} ${path} only accepts a JSON string body`);
      try {
        body = JSON.parse(init.body);
      } catch {
        throw new Error(`native ${method} ${path} received invalid JSON`);
      }
    }
    const reply = await invoke<{ status: number; body: unknown }>("auth_request", {
      args: { path, method, body, accessToken: bearer || null },
    });
    response = new Response(JSON.stringify(reply.body), {
      status: reply.status,
      headers: { "Content-Type": "application/json" },
    });
  } else {
    response = await fetch(accountApiUrl(path), { ...init, headers });
  }

  if (bearer && response.status === 401) {
    let body: unknown = null;
    try {
      body = await response.clone().json();
    } catch {
      body = null;
    }
    apply401Rule(401, body, bearer);
  }
  return response;
}

export const accountClient = {
  getSession,
  getAccessToken,
  getUserId,
  authenticatedFetch,
  signUp: (phone: string, code: string, password: string) =>
    completeSignIn("/auth/register", withDeviceId({ phone, code, password }), null),
  signIn: (phone: string, password: string) => completeSignIn("/auth/login", withDeviceId({ phone, password }), null),
  loginBySms: (phone: string, code: string) => completeSignIn("/auth/login-sms", withDeviceId({ phone, code }), null),
  sendSmsCode: (phone: string, scene: SmsScene) =>
    plainRequest("/auth/sms/send", { phone, scene }, scene === "bind" ? getAccessToken() : null),
  resetPassword: (phone: string, code: string, newPassword: string) =>
    plainRequest("/auth/reset-password", { phone, code, newPassword }, null),
  bindPhone: async (phone: string, code: string): Promise<SignInResult> => {
    const token = getAccessToken();
    if (!token) {
      return {
        data: { user: null, session: null, needsPhoneBinding: true },
        error: new Error("登录已失效，请重新登录"),
      };
    }
    return completeSignIn("/auth/bind-phone", { phone, code }, token);
  },
  signOut,
  onAuthStateChange,
};

export type AccountClient = typeof accountClient;

/** Forgets the in-memory state (tests only: one page per test). */
export function resetAccountClientForTests(): void {
  listeners.length = 0;
  eventVersion = 0;
  validatedToken = null;
  inFlight = null;
  supersededToken = null;
  lastSignOut = null;
}
