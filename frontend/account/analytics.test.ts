import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installStorage, MemoryStorage } from "../market/testSupport";
import { installFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { AUTH_SESSION_KEY, resetAccountClientForTests } from "./accountClient";
import {
  ANALYTICS_QUEUE_KEY,
  ANALYTICS_SESSION_KEY,
  analyticsBackoffUntil,
  analyticsQueue,
  flushAnalytics,
  listenForwardedAnalytics,
  resetAnalyticsForTests,
  setAnalyticsPage,
  startAnalytics,
  trackEvent,
  trackOncePerSession,
  type AnalyticsRecord,
} from "./analytics";

const BASE = "http://127.0.0.1:9/api";
let storage: MemoryStorage;
let fetchMock: ReturnType<typeof vi.fn>;
let shell: FakeShell | null = null;

function sentBatches(): AnalyticsRecord[][] {
  return fetchMock.mock.calls.map(([, init]) => JSON.parse((init as RequestInit).body as string).events);
}

function record(event: string, i = 0): AnalyticsRecord {
  return { event, ts: new Date(i).toISOString(), anon_id: "a", session_id: "s", props: { i } };
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-03-02T08:00:00Z") });
  storage = installStorage();
  vi.stubGlobal("sessionStorage", new MemoryStorage());
  (globalThis as unknown as { __TAVELUND_SHELL__?: unknown }).__TAVELUND_SHELL__ = { accountBaseUrl: BASE };
  resetAnalyticsForTests();
  resetAccountClientForTests();
  fetchMock = vi.fn(async () => new Response("{}", { status: 200 }));
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  shell?.uninstall();
  shell = null;
  delete (globalThis as unknown as { __TAVELUND_SHELL__?: unknown }).__TAVELUND_SHELL__;
  window.history.replaceState(null, "", "/");
  vi.useRealTimers();
});

describe("trackEvent", () => {
  it("keeps only dictionary events with valid, normalised properties", () => {
    setAnalyticsPage("detail");
    trackEvent("no_such_event");
    trackEvent("kline_view", { period: "day" });
    trackEvent("search_query", { query_len: 201, has_result: true });
    trackEvent("kline_view", { code: " 600519 ", period: "DAY", color: "red", market: null });
    trackEvent("page_view", { page: "market", source: "Tab Bar" });
    const queue = analyticsQueue();
    expect(queue.map((r) => r.event)).toEqual(["kline_view", "page_view"]);
    expect(queue[0].props).toEqual({ code: "600519", period: "day", platform: "linux", app_version: "dev", schema_ver: 1, page: "detail" });
    expect(queue[1].props).toEqual({ page: "market", platform: "linux", app_version: "dev", schema_ver: 1 });
    expect(Object.keys(queue[0])).toEqual(["event", "ts", "anon_id", "session_id", "props"]);
    expect(JSON.parse(storage.map.get(ANALYTICS_QUEUE_KEY)!)).toHaveLength(2);
  });

  it("adds the signed-in user's id and shares a session across 29 idle minutes, not 31", () => {
    storage.map.set(AUTH_SESSION_KEY, JSON.stringify({ access_token: "t", expires_at: 4e9, user: { id: "u7" } }));
    trackEvent("app_foreground");
    vi.advanceTimersByTime(29 * 60_000);
    trackEvent("app_foreground");
    vi.advanceTimersByTime(31 * 60_000);
    trackEvent("app_foreground");
    const [a, b, c] = analyticsQueue();
    expect(Object.keys(a)).toEqual(["event", "ts", "anon_id", "session_id", "user_id", "props"]);
    expect(a.user_id).toBe("u7");
    expect(b.session_id).toBe(a.session_id);
    expect(c.session_id).not.toBe(a.session_id);
    expect(c.anon_id).toBe(a.anon_id);
    expect(analyticsQueue().map((r) => r.event)).not.toContain("session_start");
  });

  it("does nothing at all while opted out", () => {
    storage.map.set("tavelund_analytics_opt_out_v1", "1");
    storage.writes = [];
    startAnalytics({ isColdStart: true });
    trackEvent("app_foreground");
    vi.advanceTimersByTime(60_000);
    expect(storage.writes).toEqual([]);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("never throws, even when storage and fetch throw", async () => {
    storage.failReads = true;
    storage.failWrites = true;
    fetchMock.mockImplementation(() => {
      throw new Error("offline");
    });
    expect(() => trackEvent("app_foreground")).not.toThrow();
    await expect(flushAnalytics("manual")).resolves.toBeUndefined();
  });

  it("tracks a keyed event once per browser session", () => {
    trackOncePerSession("briefing_view", "briefing:42", { briefing_type: "daily" });
    resetAnalyticsForTests(); // a reload: the page forgets, session storage does not
    trackOncePerSession("briefing_view", "briefing:42", { briefing_type: "daily" });
    expect(analyticsQueue().filter((r) => r.event === "briefing_view")).toHaveLength(1);
  });
});

describe("queue and upload", () => {
  it("uploads at the twentieth event, and waits 5 s for fewer", async () => {
    for (let i = 0; i < 19; i++) trackEvent("watchlist_reorder");
    await vi.advanceTimersByTimeAsync(4999);
    expect(fetchMock).not.toHaveBeenCalled();
    trackEvent("watchlist_reorder");
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(BASE + "/analytics/collect");
    expect(init).toMatchObject({ method: "POST", keepalive: true, headers: { "Content-Type": "application/json" } });
    expect(sentBatches()[0]).toHaveLength(20);
    expect(analyticsQueue()).toHaveLength(0);
    expect(storage.map.has(ANALYTICS_QUEUE_KEY)).toBe(false);
  });

  it("drops the oldest non-critical record above 500, never a critical one", () => {
    const stored = [record("login", 0), ...Array.from({ length: 499 }, (_, i) => record("watchlist_reorder", i + 1))];
    storage.map.set(ANALYTICS_QUEUE_KEY, JSON.stringify(stored));
    trackEvent("logout");
    const queue = analyticsQueue();
    expect(queue).toHaveLength(500);
    expect(queue[0].event).toBe("login");
    expect(queue[1].props.i).toBe(2);
  });

  it("keeps only the batch's critical records on a 400, gives one up after its third refusal, and backs off", async () => {
    const stored = [record("watchlist_reorder", 0), record("login", 1), record("logout", 2), record("register", 3)];
    storage.map.set(ANALYTICS_QUEUE_KEY, JSON.stringify(stored));
    fetchMock.mockResolvedValue(new Response("{}", { status: 400 }));
    const backoffs: number[] = [];
    for (let attempt = 0; attempt < 3; attempt++) {
      await flushAnalytics("manual");
      backoffs.push(analyticsBackoffUntil()! - performance.now());
      if (attempt === 0) expect(analyticsQueue().map((r) => r.event)).toEqual(["login", "register"]);
      vi.clearAllTimers();
      vi.advanceTimersByTime(analyticsBackoffUntil()! - performance.now());
    }
    expect(analyticsQueue()).toEqual([]);
    expect(backoffs).toEqual([5000, 15000, 60000]);
    expect(sentBatches().map((b) => b.length)).toEqual([4, 2, 2]);
  });

  it.each([
    [200, []],
    [400, ["login"]],
  ])("after an upload answered %i, keeps every record it did not send, also when events tracked meanwhile trimmed the queue", async (status, keptFromBatch) => {
    const stored = [record("login", 0), ...Array.from({ length: 499 }, (_, i) => record("watchlist_reorder", i + 1))];
    storage.map.set(ANALYTICS_QUEUE_KEY, JSON.stringify(stored));
    let answer!: (response: Response) => void;
    fetchMock.mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
    const upload = flushAnalytics("manual");
    // The queue is full: each of these trims the oldest non-critical record (1, 2, 3), all in the batch.
    for (let i = 0; i < 3; i++) trackEvent("logout");
    answer(new Response("{}", { status }));
    await upload;
    const sentIds = new Set(sentBatches()[0].map((r) => r.props.i));
    expect(sentIds.size).toBe(50);
    const queue = analyticsQueue();
    expect(queue.slice(0, keptFromBatch.length).map((r) => r.event)).toEqual(keptFromBatch);
    const rest = queue.slice(keptFromBatch.length);
    expect(rest.filter((r) => r.event === "watchlist_reorder").map((r) => r.props.i)).toEqual(
      Array.from({ length: 450 }, (_, i) => i + 50),
    );
    expect(rest.filter((r) => r.event === "logout")).toHaveLength(3);
  });

  it("keeps the queue on 429, 503 and network failures, backing off up to 300 s; a success resets", async () => {
    trackEvent("logout");
    const backoffs: number[] = [];
    for (const answer of [429, 503, 0, 503, 503]) {
      fetchMock.mockImplementationOnce(async () => {
        if (answer === 0) throw new TypeError("Failed to fetch");
        return new Response("", { status: answer });
      });
      await flushAnalytics("manual");
      backoffs.push(analyticsBackoffUntil()! - performance.now());
      await flushAnalytics("manual"); // before the back-off instant: nothing
      vi.clearAllTimers(); // only the manual flushes of this test upload
      vi.advanceTimersByTime(analyticsBackoffUntil()! - performance.now());
    }
    expect(backoffs).toEqual([5000, 15000, 60000, 300000, 300000]);
    expect(fetchMock).toHaveBeenCalledTimes(5);
    expect(analyticsQueue()).toHaveLength(1);
    await flushAnalytics("manual");
    expect(analyticsQueue()).toHaveLength(0);
    expect(analyticsBackoffUntil()).toBeNull();
  });

  it("starts with app_open and, for a new session, session_start; then uploads", async () => {
    startAnalytics({ isColdStart: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(sentBatches()[0].map((r) => [r.event, r.props.is_cold_start ?? r.props.is_first_session])).toEqual([
      ["app_open", false],
      ["session_start", true],
    ]);
    expect(JSON.parse(storage.map.get(ANALYTICS_SESSION_KEY)!).id).toBe(sentBatches()[0][0].session_id);
  });
});

describe("ticker forwarding", () => {
  it("forwards the ticker window's events, and the main window queues them with its own ids", async () => {
    shell = installFakeShell({ accountBaseUrl: BASE });
    window.history.replaceState(null, "", "/?view=ticker");
    trackEvent("page_view", { page: "ticker", source: "ticker_window" });
    await vi.advanceTimersByTimeAsync(0);
    const emitted = shell.callsOf("plugin:event|emit");
    expect(emitted).toHaveLength(1);
    expect(emitted[0].args).toEqual({ event: "analytics:track", payload: { event: "page_view", props: { page: "ticker", source: "ticker_window" } } });
    expect(analyticsQueue()).toHaveLength(0);

    window.history.replaceState(null, "", "/");
    const stop = listenForwardedAnalytics();
    await vi.advanceTimersByTimeAsync(0);
    shell.dispatch("analytics:track", emitted[0].args.payload);
    shell.dispatch("analytics:track", { event: "not_an_event", props: {} });
    shell.dispatch("analytics:track", { event: "logout", props: [1, 2] });
    expect(analyticsQueue().map((r) => [r.event, r.props.page, r.props.source])).toEqual([
      ["page_view", "ticker", "ticker_window"],
      ["logout", undefined, undefined],
    ]);
    stop();
    shell.dispatch("analytics:track", { event: "logout" });
    expect(analyticsQueue()).toHaveLength(2);
  });
});
