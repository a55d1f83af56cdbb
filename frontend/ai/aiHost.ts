// What the AI assistant needs from the rest of the page: the account client
// (session, token, authenticated fetch), usage analytics, the shell's
// commands and its link opener. The app root hands in the real ones at
// start; tests hand in fakes.

import { invoke as shellInvoke, isDesktopShell as inShell } from "../desktop/bridge";
import { opener } from "../desktop/plugins";

export interface AiSession {
  readonly access_token?: string;
  readonly user: { readonly id: string };
}

export interface AiAccountClient {
  getAccessToken?(): string | null;
  authenticatedFetch?(path: string, init?: RequestInit, token?: string | null): Promise<Response>;
  getSession(): Promise<{ data: { session: AiSession | null } }>;
}

export type TrackEvent = (name: string, properties?: Record<string, unknown>) => void;

export interface AiHost {
  readonly account: AiAccountClient;
  readonly trackEvent: TrackEvent;
  /** Reports an event once per analytics session under a key; falls back to trackEvent. */
  readonly trackOncePerSession?: (name: string, key?: string, properties?: Record<string, unknown>) => void;
  readonly invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  readonly isDesktopShell: () => boolean;
  readonly openUrlInShell: (url: string) => Promise<void>;
}

const signedOut: AiAccountClient = { getSession: async () => ({ data: { session: null } }) };

const defaults: AiHost = {
  account: signedOut,
  trackEvent: () => {},
  // read at call time: the shell's modules stay replaceable
  invoke: (cmd, args) => shellInvoke(cmd, args),
  isDesktopShell: () => inShell(),
  openUrlInShell: (url) => opener.openUrl(url),
};

let host: AiHost = defaults;

export function configureAiHost(next: Partial<AiHost>): void {
  host = { ...host, ...next };
}

export function resetAiHostForTests(next: Partial<AiHost> = {}): void {
  host = { ...defaults, ...next };
}

export function aiHost(): AiHost {
  return host;
}

export function aiAccessToken(): string | null {
  return host.account.getAccessToken?.() ?? null;
}

/** Usage analytics never disturb the feature that reports them. */
export function trackAiEvent(name: string, properties?: Record<string, unknown>): void {
  try {
    host.trackEvent(name, properties);
  } catch {
    // the analytics' own business
  }
}

const trackedThisSession = new Set<string>();

export function trackAiOncePerSession(name: string, key: string, properties?: Record<string, unknown>): void {
  try {
    if (host.trackOncePerSession) return host.trackOncePerSession(name, key, properties);
    if (trackedThisSession.has(key)) return;
    trackedThisSession.add(key);
    host.trackEvent(name, properties);
  } catch {
    // as above
  }
}
