// What the alert features need from the rest of the page: the account
// client's session and bearer-authenticated fetch, and usage analytics. The
// app root hands in the real ones at start; until then the page counts as
// signed out and usage events go nowhere.

export interface AlertSessionUser {
  readonly id: string;
}

export interface AlertSession {
  readonly user: AlertSessionUser;
}

// The token and the authenticated fetch may be missing while the page has
// no account client that signs in; alert requests then count as signed out.
export interface AlertAccountClient {
  getAccessToken?(): string | null;
  authenticatedFetch?(path: string, init?: RequestInit, token?: string): Promise<Response>;
  getSession(): Promise<{ data: { session: AlertSession | null } }>;
  onAuthStateChange(listener: (event: string, session: AlertSession | null) => void): {
    data: { subscription: { unsubscribe(): void } };
  };
}

export type TrackEvent = (name: string, properties?: Record<string, unknown>) => void;

export interface AlertsHost {
  readonly account: AlertAccountClient;
  readonly trackEvent: TrackEvent;
}

const signedOut: AlertAccountClient = {
  getSession: async () => ({ data: { session: null } }),
  onAuthStateChange: () => ({ data: { subscription: { unsubscribe() {} } } }),
};

let host: AlertsHost = { account: signedOut, trackEvent: () => {} };

export function configureAlertsHost(next: Partial<AlertsHost>): void {
  host = { ...host, ...next };
}

export function alertsHost(): AlertsHost {
  return host;
}

/** Usage analytics never disturb the feature that reports them. */
export function trackAlertEvent(name: string, properties?: Record<string, unknown>): void {
  try {
    host.trackEvent(name, properties);
  } catch {
    // analytics failures are the analytics' own business
  }
}

/** The current bearer token, or null when signed out. */
export function alertAccessToken(): string | null {
  return host.account.getAccessToken?.() ?? null;
}

/** The account client's authenticated fetch; rejects while there is none. */
export function alertFetch(path: string, init: RequestInit): Promise<Response> {
  const fetcher = host.account.authenticatedFetch;
  if (!fetcher) return Promise.reject(new Error("请先登录"));
  return fetcher.call(host.account, path, init);
}
