import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus } from "../shell/eventBus";
import { configureAlertsHost } from "./alertsHost";
import type { AlertService } from "./alertService";
import { usePriceAlerts } from "./usePriceAlerts";
import { createFakeAccount, ruleRecord, type FakeAccount } from "./testing/fakeAccount";

function fakeService(): AlertService {
  return { start: vi.fn(), stop: vi.fn(), reload: vi.fn(async () => {}), getActiveRuleCount: () => 0, getLastEvaluationAt: () => null };
}

afterEach(cleanup);

describe("usePriceAlerts", () => {
  let account: FakeAccount;
  let rules: Record<string, unknown>[];
  const trackEvent = vi.fn();

  beforeEach(() => {
    localStorage.clear();
    trackEvent.mockReset();
    account = createFakeAccount("u1");
    rules = [
      ruleRecord(),
      ruleRecord({ id: "r2", status: "triggered", triggered_at: "2024-05-06T02:00:00.000Z" }),
      ruleRecord({ id: "other", user_id: "u9" }),
    ];
    account.route("GET /alerts", () => ({ body: { rules } }));
    configureAlertsHost({ account, trackEvent });
  });

  it("shows the signed-in user's rules and refreshes on alert events of the bus", async () => {
    const bus = createEventBus();
    const { result } = renderHook(() => usePriceAlerts(true, { bus, service: fakeService() }));
    await waitFor(() => expect(result.current.rules.map((r) => r.id)).toEqual(["r1", "r2"]));
    expect(result.current.userId).toBe("u1");
    rules = [ruleRecord({ id: "r3" })];
    act(() => bus.publish("alert.triggered", {}));
    await waitFor(() => expect(result.current.rules.map((r) => r.id)).toEqual(["r3"]));
  });

  it("remembers read triggers per user and tracks each newly seen one", async () => {
    const { result, unmount } = renderHook(() => usePriceAlerts(true, { bus: createEventBus(), service: fakeService() }));
    await waitFor(() => expect(result.current.hasUnreadTriggered).toBe(true));
    act(() => result.current.markTriggeredRead());
    expect(result.current.hasUnreadTriggered).toBe(false);
    expect(trackEvent).toHaveBeenCalledWith("alert_trigger_view", { code: "600519" });
    expect(JSON.parse(localStorage.getItem("tavelund_alerts_read_triggers:u1")!)).toEqual(["r2:2024-05-06T02:00:00.000Z"]);
    unmount();

    const again = renderHook(() => usePriceAlerts(true, { bus: createEventBus(), service: fakeService() }));
    await waitFor(() => expect(again.result.current.rules).toHaveLength(2));
    expect(again.result.current.hasUnreadTriggered).toBe(false);
  });

  it("changes reload the service and the list; a failure becomes the error text", async () => {
    const service = fakeService();
    const { result } = renderHook(() => usePriceAlerts(true, { bus: createEventBus(), service }));
    await waitFor(() => expect(result.current.rules).toHaveLength(2));
    account.route("PATCH /alerts/r1", () => ({ body: { rule: ruleRecord({ status: "disabled" }) } }));
    await act(async () => {
      expect(await result.current.update("r1", { status: "disabled" })).not.toBeNull();
    });
    expect(service.reload).toHaveBeenCalledTimes(1);
    expect(trackEvent).toHaveBeenCalledWith("alert_edit", { code: "600519", direction: "above" });

    account.route("DELETE /alerts/r1", () => ({ status: 500, body: { error: "ALERTS_DELETE_FAILED" } }));
    await act(async () => {
      expect(await result.current.remove("r1")).toBe(false);
    });
    expect(result.current.error).toBe("提醒删除失败，请稍后重试");
  });

  it("while disabled it holds nothing and refuses to create", async () => {
    const { result } = renderHook(() => usePriceAlerts(false, { bus: createEventBus(), service: fakeService() }));
    await act(async () => {
      expect(await result.current.create({ code: "600519", target_price: 1, condition: "above", note: null })).toBeNull();
    });
    expect(result.current.rules).toEqual([]);
    expect(result.current.userId).toBeNull();
    expect(result.current.error).toBeNull();
    expect(account.requestsTo("GET /alerts")).toHaveLength(0);
  });
});
