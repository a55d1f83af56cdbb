import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installStorage, type MemoryStorage } from "../market/testSupport";
import { installFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import {
  AUTH_SESSION_KEY,
  AuthRequestError,
  accountClient,
  authErrorSlug,
  resetAccountClientForTests,
  type AuthEvent,
} from "./accountClient";

const BASE = "http://127.0.0.1:9/api";
const NOW = new Date("2026-03-02T08:00:00Z");
const NOW_S = Math.floor(NOW.getTime() / 1000);

let storage: MemoryStorage;
let shell: FakeShell | null = null;
let fetchMock: ReturnType<typeof vi.fn>;

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

function storeSession(token = "tok", expiresAt = NOW_S + 3600, userId = "u1") {
  storage.map.set(
    AUTH_SESSION_KEY,
    JSON.stringify({ access_token: token, expires_at: expiresAt, user: { id: userId, phone: "13800138000" }, extra: 7 }),
  );
}

function recordEvents() {
  const events: Array<[AuthEvent, string | null]> = [];
  accountClient.onAuthStateChange((event, session) => events.push([event, session?.access_token ?? null]));
  return events;
}

function requestsTo(path: string) {
  return fetchMock.mock.calls.filter(([url]) => url === BASE + path);
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  storage = installStorage();
  resetAccountClientForTests();
  // Outside the shell the base URL is the page's; tests give the fake shell's value.
  (globalThis as unknown as { __TAVELUND_SHELL__?: unknown }).__TAVELUND_SHELL__ = { accountBaseUrl: BASE };
  fetchMock = vi.fn(async () => json(200, {}));
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  shell?.uninstall();
  shell = null;
  delete (globalThis as unknown as { __TAVELUND_SHELL__?: unknown }).__TAVELUND_SHELL__;
  vi.useRealTimers();
});

describe("stored session", () => {
  it("treats an expiry at the current second as expired: removed, one SIGNED_OUT, no token", async () => {
    storeSession("tok", NOW_S);
    const events: AuthEvent[] = [];
    // A listener added before the read sees the forced sign-out.
    accountClient.onAuthStateChange((event) => events.push(event));
    expect(events).toEqual(["SIGNED_OUT"]);
    expect(storage.map.has(AUTH_SESSION_KEY)).toBe(false);
    expect(accountClient.getAccessToken()).toBeNull();
    await vi.runAllTimersAsync();
    expect(events).toEqual(["SIGNED_OUT"]);
  });

  it("removes a record that is not JSON or lacks user.id without any event", async () => {
    for (const text of ["{not json", JSON.stringify({ access_token: "t", expires_at: NOW_S + 60, user: {} })]) {
      storage.map.set(AUTH_SESSION_KEY, text);
      const events: AuthEvent[] = [];
      const { data } = accountClient.onAuthStateChange((event) => events.push(event));
      await vi.runAllTimersAsync();
      expect(storage.map.has(AUTH_SESSION_KEY)).toBe(false);
      expect(events).toEqual(["SIGNED_OUT"]); // the listener's first call only, no delivered event
      data.subscription.unsubscribe();
    }
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("counts storage that throws as no session", async () => {
    storeSession();
    storage.failReads = true;
    expect(accountClient.getAccessToken()).toBeNull();
    expect((await accountClient.getSession()).data.session).toBeNull();
  });
});

describe("getSession", () => {
  it("sends one /auth/me for two overlapping calls, then nothing more this launch", async () => {
    storeSession();
    let answer: (r: Response) => void = () => {};
    fetchMock.mockImplementation(async (url: string) =>
      url === BASE + "/auth/me" ? new Promise<Response>((resolve) => (answer = resolve)) : json(200, { ok: true }),
    );
    const first = accountClient.getSession();
    const second = accountClient.getSession();
    answer(json(200, { user: { id: "u1", phone: "13800138000", email: "a@b.c" }, needs_phone_binding: false }));
    const [a, b] = await Promise.all([first, second]);
    expect(a.data.session?.user).toEqual({ id: "u1", email: "a@b.c", phone: "13800138000", needs_phone_binding: false });
    expect(b.data.session).toEqual(a.data.session);
    expect(a.data.session?.extra).toBe(7);
    expect(requestsTo("/auth/me")).toHaveLength(1);
    expect(requestsTo("/auth/me")[0][1]).toMatchObject({ method: "GET", headers: { Authorization: "Bearer tok" } });
    expect(requestsTo("/auth/activity")).toHaveLength(1);

    await accountClient.getSession();
    await accountClient.getSession();
    expect(requestsTo("/auth/me")).toHaveLength(1);
    expect(requestsTo("/auth/activity")).toHaveLength(1);
  });

  it("keeps the session through a 503 and a 404 and checks again; a superseded 401 ends it", async () => {
    storeSession();
    fetchMock.mockResolvedValueOnce(json(503, { error: "DOWN" }));
    const events = recordEvents();
    await vi.runAllTimersAsync();
    expect(events).toEqual([["TOKEN_RESTORED", "tok"]]);

    fetchMock.mockResolvedValueOnce(json(404, { error: "NOT_FOUND" }));
    expect((await accountClient.getSession()).data.session?.access_token).toBe("tok");
    fetchMock.mockResolvedValueOnce(json(401, { error: "AUTH_SESSION_SUPERSEDED" }));
    expect((await accountClient.getSession()).data.session).toBeNull();
    expect(requestsTo("/auth/me")).toHaveLength(3);
    expect(events).toEqual([["TOKEN_RESTORED", "tok"], ["SESSION_SUPERSEDED", null]]);
    expect(storage.map.has(AUTH_SESSION_KEY)).toBe(false);
  });

  it("never calls a listener unsubscribed before the first read settles", async () => {
    storeSession();
    const listener = vi.fn();
    const { data } = accountClient.onAuthStateChange(listener);
    data.subscription.unsubscribe();
    await vi.runAllTimersAsync();
    expect(listener).not.toHaveBeenCalled();
  });
});

describe("401 rule", () => {
  it("turns two 401s of one token into one SIGNED_OUT then one SESSION_SUPERSEDED", async () => {
    storeSession("tok", NOW_S + 3600, "u 1");
    storage.map.set("tavelund_watchlist_cloud_v1:u%201", "[]");
    fetchMock.mockResolvedValue(json(200, { user: { id: "u 1" } }));
    await accountClient.getSession();
    const events = recordEvents();
    await vi.runAllTimersAsync();
    events.length = 0;

    fetchMock.mockResolvedValueOnce(json(401, { error: "AUTH_TOKEN_INVALID" }));
    fetchMock.mockResolvedValueOnce(json(401, { error: "AUTH_SESSION_SUPERSEDED" }));
    fetchMock.mockResolvedValueOnce(json(401, { error: "AUTH_SESSION_SUPERSEDED" }));
    const [r1, r2] = await Promise.all([accountClient.authenticatedFetch("/alerts"), accountClient.authenticatedFetch("/messages")]);
    await accountClient.authenticatedFetch("/messages", {}, "tok");
    expect([r1.status, r2.status]).toEqual([401, 401]);
    expect(events).toEqual([["SIGNED_OUT", null], ["SESSION_SUPERSEDED", null]]);
    expect(storage.map.has("tavelund_watchlist_cloud_v1:u%201")).toBe(false);
  });

  it("signs nobody out for a wrong password, since no token was sent", async () => {
    storeSession();
    const events = recordEvents();
    await vi.runAllTimersAsync();
    fetchMock.mockResolvedValueOnce(json(401, { error: "AUTH_INVALID_CREDENTIALS", message: "手机号或密码错误" }));
    const result = await accountClient.signIn("13800138000", "wrong1");
    expect(result.error).toBeInstanceOf(AuthRequestError);
    expect(result.error?.message).toBe("手机号或密码错误");
    expect((result.error as AuthRequestError).code).toBe("AUTH_INVALID_CREDENTIALS");
    expect(events.map(([e]) => e)).toEqual(["TOKEN_RESTORED"]);
    expect(accountClient.getAccessToken()).toBe("tok");
  });
});

describe("inside the shell", () => {
  beforeEach(() => {
    shell = installFakeShell({ accountBaseUrl: BASE });
  });

  it("signs in through auth_request with the device id and stores the session", async () => {
    shell!.on("auth_request", () => ({
      status: 200,
      body: { user: { id: "u9", phone: null }, session: { access_token: "new", expires_at: NOW_S + 60, refresh: "r" } },
    }));
    const events = recordEvents();
    await vi.runAllTimersAsync();
    const result = await accountClient.signIn("13800138000", "secret1");
    const args = shell!.callsOf("auth_request")[0].args.args as Record<string, unknown>;
    expect(args).toMatchObject({ path: "/auth/login", method: "POST", accessToken: null });
    expect(args.body).toMatchObject({ phone: "13800138000", password: "secret1" });
    expect(typeof (args.body as { device_id?: unknown }).device_id).toBe("string");
    expect(result.data.needsPhoneBinding).toBe(true);
    expect(result.data.session).toMatchObject({ access_token: "new", token_type: "bearer", refresh: "r" });
    expect(events).toEqual([["SIGNED_OUT", null], ["SIGNED_IN", "new"]]);
    // Validated by the sign-in: no /auth/me follows.
    await accountClient.getSession();
    expect(shell!.callsOf("auth_request")).toHaveLength(1);
  });

  it("turns a command rejection into the network message", async () => {
    shell!.on("auth_request", () => {
      throw "auth request failed: https://x/api/auth/login: timeout";
    });
    const result = await accountClient.signIn("13800138000", "secret1");
    expect(result.error?.message).toBe("网络连接失败");
    expect((result.error as AuthRequestError).code).toBeNull();
  });

  it("sends the token with an SMS code only for binding", async () => {
    storeSession();
    shell!.on("auth_request", () => ({ status: 200, body: { ok: true } }));
    await accountClient.sendSmsCode("13800138000", "login");
    await accountClient.sendSmsCode("13800138000", "bind");
    const tokens = shell!.callsOf("auth_request").map((call) => (call.args.args as { accessToken: unknown }).accessToken);
    expect(tokens).toEqual([null, "tok"]);
  });

  it("answers a signed-out bindPhone without a request", async () => {
    const result = await accountClient.bindPhone("13800138000", "123456");
    expect(result.data.needsPhoneBinding).toBe(true);
    expect(result.error?.message).toBe("登录已失效，请重新登录");
    expect(shell!.calls).toHaveLength(0);
  });

  it("routes /watchlist through the command and everything else through fetch", async () => {
    storeSession();
    shell!.on("auth_request", () => ({ status: 409, body: { error: "WATCHLIST_CONFLICT" } }));
    const put = await accountClient.authenticatedFetch("/watchlist", { method: "put", body: JSON.stringify({ codes: [] }) });
    expect(put.status).toBe(409);
    expect(await put.json()).toEqual({ error: "WATCHLIST_CONFLICT" });
    expect(shell!.callsOf("auth_request")[0].args.args).toEqual({ path: "/watchlist", method: "PUT", body: { codes: [] }, accessToken: "tok" });

    await expect(accountClient.authenticatedFetch("/watchlist", { method: "PUT", body: {} as unknown as string })).rejects.toThrow(
      "native PUT /watchlist only accepts a JSON string body",
    );
    await expect(accountClient.authenticatedFetch("/watchlist", { method: "PUT", body: "{" })).rejects.toThrow(
      "native PUT /watchlist received invalid JSON",
    );

    await accountClient.authenticatedFetch("/messages");
    const [url, init] = fetchMock.mock.calls.at(-1)!;
    expect(url).toBe(BASE + "/messages");
    expect(new Headers((init as RequestInit).headers).get("Authorization")).toBe("Bearer tok");
  });
});

describe("authenticatedFetch paths and authErrorSlug", () => {
  it("refuses absolute and protocol-relative paths", async () => {
    for (const path of ["https://evil.example/x", "//evil.example/x", "messages"]) {
      await expect(accountClient.authenticatedFetch(path)).rejects.toThrow(TypeError);
    }
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("maps codes by the table, other AUTH_ codes by rule, and messages by their words", () => {
    const cases: Array<[unknown, string]> = [
      [new AuthRequestError("x", "AUTH_INVALID_CREDENTIALS"), "invalid_credentials"],
      [new AuthRequestError("x", "AUTH_INTERNAL_ERROR"), "server_error"],
      [new AuthRequestError("x", "AUTH_FOO_BAR"), "foo_bar"],
      [new AuthRequestError("x", "NOT_AUTH"), "unknown"],
      [new AuthRequestError("x", "AUTH_" + "A".repeat(41)), "unknown"],
      [new AuthRequestError("网络连接失败", null), "network"],
      [new Error("TypeError: Failed to fetch"), "network"],
      [new Error("请求超时"), "network"],
      [new Error("验证码错误"), "sms_code_invalid"],
      [new Error("密码错误"), "invalid_credentials"],
      [new Error("操作频繁"), "rate_limited"],
      [new Error("登录已失效，请重新登录"), "session_expired"],
      [new Error("boom"), "unknown"],
      ["not an error", "unknown"],
    ];
    for (const [error, slug] of cases) expect(authErrorSlug(error)).toBe(slug);
  });
});
