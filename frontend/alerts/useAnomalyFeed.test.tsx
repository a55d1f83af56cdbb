import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { configureAlertsHost } from "./alertsHost";
import { AnomalyApiError, listAnomalyAlerts } from "./anomalyApi";
import { resetNotificationPermission } from "./notificationBridge";
import { useAnomalyFeed, type AnomalyFeedOptions } from "./useAnomalyFeed";
import { createFakeAccount, deferred, type FakeAccount } from "./testing/fakeAccount";

function item(id: number, code = "600519", unread = true) {
  return { id, type: "price_spike", code, summary: `${code} 5 分钟涨 3%`, created_at: "2024-05-06T02:00:00Z", unread, read_at: null };
}

describe("useAnomalyFeed", () => {
  let account: FakeAccount;
  let shell: FakeShell;
  let page: { alerts: unknown[]; has_more: boolean; next_before: string | null; since_day: string };

  const options = (overrides: Partial<AnomalyFeedOptions> = {}): AnomalyFeedOptions => ({
    enabled: true,
    active: false,
    identityKey: "u1",
    notificationsEnabled: true,
    ...overrides,
  });

  async function tick(ms = 0) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  }

  const sent = () => shell.callsOf("send_alert_notification").map((c) => c.args);

  beforeEach(() => {
    vi.useFakeTimers();
    resetNotificationPermission();
    shell = installFakeShell();
    shell.on("plugin:notification|is_permission_granted", () => true);
    account = createFakeAccount("u1");
    configureAlertsHost({ account });
    page = { alerts: [item(1)], has_more: false, next_before: null, since_day: "2024-04-06" };
    account.route("GET /anomaly/alerts", (request) =>
      request.path.includes("before=") ? { body: { alerts: [item(1), item(50, "000001", false)], has_more: false, next_before: null, since_day: "2024-04-06" } } : { body: page },
    );
    account.route("POST /anomaly/mark-read", () => ({ body: { ok: true } }));
  });

  afterEach(() => {
    cleanup();
    shell.uninstall();
    vi.useRealTimers();
  });

  it("the first load is silent; a later poll announces its new unread items in one notification", async () => {
    const { result } = renderHook(() => useAnomalyFeed(options()));
    await tick();
    expect(result.current.alerts).toHaveLength(1);
    expect(account.requests[0].path).toBe("/anomaly/alerts?days=30&limit=100");
    expect(sent()).toEqual([]);

    page = { ...page, alerts: [item(3, "aapl"), item(2), item(1)] };
    await tick(60000);
    expect(sent()).toEqual([
      {
        title: "Tavelund · AAPL 异动",
        body: "aapl 5 分钟涨 3%（另有 1 条）\n内容由 AI 生成，仅为公开市场信息的整理与展示，不构成投资建议。",
        focusOnClick: false,
      },
    ]);

    // Read elsewhere and unread again: already seen, never announced again.
    page = { ...page, alerts: [item(3, "aapl", false), item(2), item(1)] };
    await tick(60000);
    page = { ...page, alerts: [item(3, "aapl", true), item(2), item(1)] };
    await tick(60000);
    expect(sent()).toHaveLength(1);
  });

  it("a poll keeps older pages below the fresh first page, with the second page's cursor", async () => {
    page = { alerts: [item(2), item(1)], has_more: true, next_before: "c1", since_day: "2024-04-06" };
    const { result } = renderHook(() => useAnomalyFeed(options()));
    await tick();
    account.route("GET /anomaly/alerts", (request) =>
      request.path.includes("before=c1")
        ? { body: { alerts: [item(1), item(0, "000001")], has_more: true, next_before: "c2", since_day: "x" } }
        : { body: { alerts: [item(3), item(2)], has_more: true, next_before: "c1", since_day: "2024-04-07" } },
    );
    await act(async () => {
      await result.current.loadMore();
    });
    expect(result.current.alerts.map((a) => a.id)).toEqual([2, 1, 0]);
    await tick(60000);
    expect(result.current.alerts.map((a) => a.id)).toEqual([3, 2, 1, 0]);
    expect(result.current.sinceDay).toBe("2024-04-07");
    await act(async () => {
      await result.current.loadMore();
    });
    expect(account.requests.at(-1)!.path).toBe("/anomaly/alerts?days=30&limit=100&before=c2");
  });

  it("marks distinct positive ids read", async () => {
    const { result } = renderHook(() => useAnomalyFeed(options()));
    await tick();
    await act(async () => {
      await result.current.markRead([1, 1, 0, -1, 2.5]);
    });
    expect(account.requestsTo("POST /anomaly/mark-read").map((r) => r.body)).toEqual([{ ids: [1] }]);
    expect(result.current.alerts[0].unread).toBe(false);
    expect(result.current.hasUnread).toBe(false);
  });

  it("turning notifications off while a poll is in flight suppresses its notification", async () => {
    const { rerender } = renderHook((props: AnomalyFeedOptions) => useAnomalyFeed(props), { initialProps: options() });
    await tick();
    const slow = deferred<{ body: unknown }>();
    account.route("GET /anomaly/alerts", () => slow.promise as never);
    await tick(60000);
    rerender(options({ notificationsEnabled: false }));
    slow.resolve({ body: { ...page, alerts: [item(9), item(1)] } });
    await tick();
    expect(sent()).toEqual([]);
  });
});

describe("anomaly API errors", () => {
  it("carries the service's code, a default message, and the response kind", async () => {
    const account = createFakeAccount("u1");
    configureAlertsHost({ account });
    const cases: Array<[{ status: number; text?: string; body?: unknown }, string, string]> = [
      [{ status: 503, body: { error: "ANOMALY_DISABLED" } }, "ANOMALY_DISABLED", "异动服务暂不可用"],
      [{ status: 503, text: "" }, "HTTP_503", "异动服务暂不可用"],
      [{ status: 502, text: "<html>bad gateway</html>" }, "ANOMALY_INVALID_RESPONSE", "服务端返回格式异常"],
      [{ status: 200, body: { error: "ANOMALY_QUERY", message: "天数不正确", trace_id: "t-1" } }, "ANOMALY_QUERY", "天数不正确"],
    ];
    for (const [reply, code, message] of cases) {
      account.route("GET /anomaly/alerts", () => reply);
      const error = await listAnomalyAlerts(30).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(AnomalyApiError);
      expect(error).toMatchObject({ name: "AnomalyApiError", code, message, status: reply.status });
    }
    account.authenticatedFetch = () => Promise.reject(new TypeError("Failed to fetch"));
    await expect(listAnomalyAlerts(30)).rejects.toMatchObject({ code: "ANOMALY_NETWORK_ERROR", status: 0, message: "Failed to fetch" });
  });
});
