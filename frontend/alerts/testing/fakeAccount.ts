// A scripted account client for alert tests: answers by "METHOD path" and
// records every request with its parsed body.

import type { AlertAccountClient, AlertSession } from "../alertsHost";

export interface FakeRequest {
  method: string;
  path: string;
  headers: Headers;
  body: unknown;
}

export type FakeRoute = (request: FakeRequest) => { status?: number; body?: unknown; text?: string } | Promise<never>;

export interface FakeAccount extends AlertAccountClient {
  requests: FakeRequest[];
  token: string | null;
  session: AlertSession | null;
  route(key: string, answer: FakeRoute): void;
  requestsTo(key: string): FakeRequest[];
  emitAuth(event: string, session: AlertSession | null): void;
}

export function createFakeAccount(userId: string | null = "u1"): FakeAccount {
  const routes = new Map<string, FakeRoute>();
  const listeners = new Set<(event: string, session: AlertSession | null) => void>();
  const fake: FakeAccount = {
    requests: [],
    token: userId ? "tok" : null,
    session: userId ? { user: { id: userId } } : null,
    route(key, answer) {
      routes.set(key, answer);
    },
    requestsTo(key) {
      return fake.requests.filter((r) => `${r.method} ${r.path}` === key);
    },
    emitAuth(event, session) {
      fake.session = session;
      for (const listener of [...listeners]) listener(event, session);
    },
    getAccessToken: () => fake.token,
    async authenticatedFetch(path, init = {}) {
      const method = (init.method ?? "GET").toUpperCase();
      const body = typeof init.body === "string" ? JSON.parse(init.body) : undefined;
      const request = { method, path, headers: new Headers(init.headers), body };
      fake.requests.push(request);
      const answer = routes.get(`${method} ${path.split("?")[0]}`);
      if (!answer) return new Response(JSON.stringify({ error: "NOT_FOUND" }), { status: 404 });
      const reply = await answer(request);
      const text = reply.text ?? (reply.body === undefined ? "" : JSON.stringify(reply.body));
      return new Response(text, { status: reply.status ?? 200 });
    },
    async getSession() {
      return { data: { session: fake.session } };
    },
    onAuthStateChange(listener) {
      listeners.add(listener);
      return { data: { subscription: { unsubscribe: () => listeners.delete(listener) } } };
    },
  };
  return fake;
}

export function ruleRecord(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: "r1",
    user_id: "u1",
    code: "600519",
    condition: "above",
    target_price: 10,
    status: "enabled",
    triggered_at: null,
    triggered_price: null,
    note: null,
    created_at: "2024-05-06T01:00:00Z",
    updated_at: "2024-05-06T01:00:00Z",
    ...overrides,
  };
}

/** A pending promise with its settle functions. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
