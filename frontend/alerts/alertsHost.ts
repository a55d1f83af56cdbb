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

export interface AlertAccountClient {
  getAccessToken(): string | null;
  authenticatedFetch(path: string, init?: RequestInit, token?: string): Promise<Response>;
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
  getAccessToken: () => null,
  authenticatedFetch: () => Promise.reject(new Error("请先登录")),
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
