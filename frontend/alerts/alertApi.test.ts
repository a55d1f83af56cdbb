import { beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus } from "../shell/eventBus";
import { configureAlertsHost } from "./alertsHost";
import {
  alertApiRequest,
  createAlertRule,
  listAlertRules,
  normalizeAlertRule,
  reEnableAlertRule,
  reportAlertTrigger,
  updateAlertRule,
} from "./alertApi";
import { loadReadTriggers, pruneReadTriggers, storeReadTriggers } from "./alertRules";
import { createFakeAccount, ruleRecord, type FakeAccount } from "./testing/fakeAccount";
import { MemoryStorage } from "../market/testSupport";

describe("alert API client", () => {
  let account: FakeAccount;
  beforeEach(() => {
    account = createFakeAccount("u1");
    configureAlertsHost({ account });
  });

  it("sends the bearer token and JSON, and encodes rule ids in paths", async () => {
    account.route("PATCH /alerts/a%2Fb", () => ({ body: { rule: ruleRecord({ id: "a/b" }) } }));
    await updateAlertRule("a/b", { status: "disabled" });
    const [request] = account.requests;
    expect(request.headers.get("Authorization")).toBe("Bearer tok");
    expect(request.headers.get("Content-Type")).toBe("application/json");
    expect(request.body).toEqual({ status: "disabled" });

    account.route("POST /alerts/r1/trigger", () => ({ body: {} }));
    expect(await reportAlertTrigger("r1", 10, "2024-05-06T02:00:00.000Z")).toBe(0);
  });

  it("turns failures into the messages users see", async () => {
    const cases: Array<[() => { status?: number; text?: string; body?: unknown }, string]> = [
      [() => ({ status: 400, body: { error: "ALERTS_BAD_REQUEST", message: "目标价无效" } }), "目标价无效"],
      [() => ({ status: 404, body: { error: "ALERTS_RULE_NOT_FOUND", message: "  " } }), "这条提醒已不存在，请刷新列表"],
      [() => ({ status: 500, body: { error: "SOMETHING_ELSE" } }), "请求失败 (500)"],
      [() => ({ status: 502, text: "<html>bad gateway</html>" }), "服务返回格式异常 (502)"],
      [() => ({ status: 200, body: { rules: "x" } }), ""],
    ];
    for (const [answer, message] of cases) {
      account.route("GET /alerts", answer);
      if (message === "") await expect(listAlertRules()).resolves.toEqual([]);
      else await expect(listAlertRules()).rejects.toThrow(message);
    }
    account.route("POST /alerts/r1/re-enable", () => ({ body: {} }));
    await expect(reEnableAlertRule("r1")).rejects.toThrow("服务端返回字段不完整");

    // A transport failure reads the same whatever the browser calls it; the detail stays in the log.
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    for (const thrown of ["offline", new TypeError("Load failed"), new TypeError("Failed to fetch")]) {
      account.authenticatedFetch = () => Promise.reject(thrown);
      const failure = await alertApiRequest("/alerts").catch((error: Error) => error);
      expect([failure.message, failure.cause]).toEqual(["网络连接失败", thrown]);
    }
    expect(warn).toHaveBeenCalledWith("[alerts] 请求失败", "/alerts", expect.any(TypeError));
    account.token = null;
    await expect(alertApiRequest("/alerts")).rejects.toThrow("请先登录");
  });

  it("normalises rule fields from the service's loose types", () => {
    const rule = normalizeAlertRule({ id: 7, user_id: 3, code: 600519, condition: "above", target_price: "abc", triggered_price: "10.5" });
    expect(rule).toMatchObject({ id: "7", user_id: "3", code: "600519", target_price: 0, status: "enabled", triggered_price: 10.5, triggered_at: null, note: null });
  });

  it("creating an above or below rule is announced on the bus", async () => {
    const bus = createEventBus();
    const heard: unknown[] = [];
    bus.subscribe("alert.created", (p) => {
      heard.push(p);
    });
    account.route("POST /alerts", () => ({ body: { rule: ruleRecord({ target_price: 12 }) } }));
    await createAlertRule({ code: "600519", target_price: 12, condition: "above", note: null }, bus);
    account.route("POST /alerts", () => ({ body: { rule: ruleRecord({ condition: "cross" }) } }));
    await createAlertRule({ code: "600519", target_price: 12, condition: "cross", note: null }, bus);
    expect(heard).toEqual([{ ruleId: "r1", code: "600519", condition: "above", target_price: 12 }]);
  });
});

describe("read-trigger memory", () => {
  it("keeps the 500 newest keys by trigger time, per user, dropping values that are not texts", () => {
    const keys = Array.from({ length: 502 }, (_, i) => `r${i}:${new Date(Date.UTC(2024, 0, 1, 0, i)).toISOString()}`);
    keys.push("junk:not-a-date");
    const kept = pruneReadTriggers(keys);
    expect(kept).toHaveLength(500);
    expect(kept[0]).toBe(keys[501]);
    expect(kept).not.toContain(keys[0]);
    expect(kept).not.toContain("junk:not-a-date");

    const storage = new MemoryStorage();
    storeReadTriggers("u/1", ["a:2024-01-01T00:00:00Z"], storage);
    expect([...storage.map.keys()]).toEqual(["tavelund_alerts_read_triggers:u/1"]);
    storage.map.set("tavelund_alerts_read_triggers:u2", JSON.stringify(["x:1", 5, null]));
    expect([...loadReadTriggers("u2", storage)]).toEqual(["x:1"]);
    storage.failReads = true;
    expect(loadReadTriggers("u2", storage).size).toBe(0);
  });
});
