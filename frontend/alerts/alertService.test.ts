import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus, type EventBus } from "../shell/eventBus";
import { installFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { configureAlertsHost } from "./alertsHost";
import { createAlertService, type AlertService } from "./alertService";
import { alertMarketOf, type AlertQuote } from "./alertRules";
import { resetNotificationPermission } from "./notificationBridge";
import { createFakeAccount, deferred, ruleRecord, type FakeAccount } from "./testing/fakeAccount";

// 10:00 and 12:00 in Beijing.
const MORNING = Date.parse("2024-05-06T02:00:00Z");
const LUNCH = Date.parse("2024-05-06T04:00:00Z");

function quote(code: string, price: number | null, extra: Partial<AlertQuote> = {}): AlertQuote {
  return { code, name: "贵州茅台", price, changePercent: 1.5, market: "sh", ...extra };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

describe("price-alert service", () => {
  let account: FakeAccount;
  let bus: EventBus;
  let shell: FakeShell;
  let clock: number;
  let service: AlertService;
  let published: Array<[string, unknown]>;

  function publishQuotes(...quotes: AlertQuote[]) {
    bus.publish("market.quote-updated", { codes: quotes.map((q) => `${q.market}.${q.code}`), quotes });
  }

  function serveRules(...rules: Record<string, unknown>[]) {
    account.route("GET /alerts/enabled", () => ({ body: { rules } }));
  }

  beforeEach(() => {
    account = createFakeAccount("u1");
    configureAlertsHost({ account });
    resetNotificationPermission();
    shell = installFakeShell();
    shell.on("plugin:notification|is_permission_granted", () => true);
    bus = createEventBus();
    published = [];
    for (const topic of ["alert.triggered", "alert.triggered-batch"]) {
      bus.subscribe(topic, (payload) => {
        published.push([topic, payload]);
      });
    }
    clock = MORNING;
    service = createAlertService({ bus, now: () => clock });
    account.route("POST /alerts/r1/trigger", () => ({ body: { affected: 1 } }));
    account.route("POST /alerts/r2/trigger", () => ({ body: { affected: 1 } }));
    vi.spyOn(console, "info").mockImplementation(() => {});
  });

  afterEach(() => {
    service.stop();
    shell.uninstall();
  });

  it("an above rule fires on a quote equal to its target, once, with its notification and events", async () => {
    serveRules(ruleRecord({ target_price: "10.00" }));
    await service.start("u1");
    expect(service.getActiveRuleCount()).toBe(1);

    publishQuotes(quote("600519", 10));
    publishQuotes(quote("600519", 11));  // already disarmed
    await settle();

    const reports = account.requestsTo("POST /alerts/r1/trigger");
    expect(reports).toHaveLength(1);
    expect(reports[0].body).toEqual({ price: 10, triggered_at: "2024-05-06T02:00:00.000Z" });
    expect(shell.callsOf("send_alert_notification").map((c) => c.args)).toEqual([
      {
        title: "Tavelund · 600519",
        body: "600519 现价 10.00 已涨到 10.00",
        focusOnClick: true,
        navigation: {
          ownerUserId: "u1",
          code: "600519",
          name: "贵州茅台",
          market: "sh",
          price: 10,
          changePercent: 1.5,
          triggeredAt: "2024-05-06T02:00:00.000Z",
        },
      },
    ]);
    expect(published.map(([topic]) => topic)).toEqual(["alert.triggered", "alert.triggered-batch"]);
    expect(published[0][1]).toEqual({ ruleId: "r1", code: "600519", condition: "above", target_price: 10, actualPrice: 10 });
    expect(published[1][1]).toMatchObject({ userId: "u1", eventKey: "r1@2024-05-06T02:00:00.000Z" });
    expect(service.getActiveRuleCount()).toBe(0);
  });

  it("a below rule holds above its target; nothing fires at lunch, yet the evaluation time moves", async () => {
    serveRules(ruleRecord({ condition: "below", target_price: 10 }));
    await service.start("u1");
    publishQuotes(quote("600519", 10.01));
    await settle();
    clock = LUNCH;
    publishQuotes(quote("600519", 9));
    await settle();
    expect(account.requestsTo("POST /alerts/r1/trigger")).toHaveLength(0);
    expect(service.getLastEvaluationAt()).toBe(LUNCH);
    expect(service.getActiveRuleCount()).toBe(1);
  });

  it("an unconfirmed trigger (affected 0) sends nothing and stays disarmed", async () => {
    serveRules(ruleRecord());
    account.route("POST /alerts/r1/trigger", () => ({ body: { affected: 0 } }));
    await service.start("u1");
    publishQuotes(quote("600519", 12));
    publishQuotes(quote("600519", 13));
    await settle();
    expect(account.requestsTo("POST /alerts/r1/trigger")).toHaveLength(1);
    expect(shell.callsOf("send_alert_notification")).toHaveLength(0);
    expect(published).toEqual([]);
  });

  it("a failed report re-arms the rule, which fires on the next quote that meets it", async () => {
    serveRules(ruleRecord());
    let fail = true;
    account.route("POST /alerts/r1/trigger", () => {
      if (fail) return Promise.reject(new TypeError("Failed to fetch"));
      return { body: { affected: 1 } };
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await service.start("u1");
    publishQuotes(quote("600519", 12));
    await settle();
    expect(warn).toHaveBeenCalledWith("[alerts] UPDATE 抛错", "r1", expect.any(Error));
    expect(service.getActiveRuleCount()).toBe(1);
    fail = false;
    publishQuotes(quote("600519", 12));
    await settle();
    expect(shell.callsOf("send_alert_notification")).toHaveLength(1);
  });

  it("a six-digit rule matches only quotes of the market its code implies", async () => {
    serveRules(ruleRecord({ code: "000001", target_price: 10 }));
    await service.start("u1");
    // The index strip's Shanghai composite shares the digits of 平安银行.
    publishQuotes(quote("000001", 3050.12, { market: "sh", name: "上证指数" }));
    await settle();
    expect(account.requestsTo("POST /alerts/r1/trigger")).toHaveLength(0);

    publishQuotes(quote("000001", 10.5, { market: "sz", name: "" }));
    await settle();
    const [call] = shell.callsOf("send_alert_notification");
    expect(call.args.title).toBe("Tavelund · 000001");
    expect(call.args.body).toBe("000001 现价 10.50 已涨到 10.00");
    expect(call.args.navigation).toMatchObject({ name: "000001", market: "sz" });
  });

  it("two hits on one code are reported in order and batched under an order-free key", async () => {
    serveRules(ruleRecord({ id: "r2", target_price: 9 }), ruleRecord({ id: "r1", target_price: 10 }));
    await service.start("u1");
    publishQuotes(quote("600519", 10));
    await settle();
    expect(account.requests.filter((r) => r.path.endsWith("/trigger")).map((r) => r.path)).toEqual([
      "/alerts/r2/trigger",
      "/alerts/r1/trigger",
    ]);
    expect(shell.callsOf("send_alert_notification")).toHaveLength(2);
    const batches = published.filter(([topic]) => topic === "alert.triggered-batch");
    expect(batches).toHaveLength(1);
    const batch = batches[0][1] as { eventKey: string; items: unknown[] };
    expect(batch.items).toHaveLength(2);
    expect(batch.eventKey).toBe("r1@2024-05-06T02:00:00.000Z|r2@2024-05-06T02:00:00.000Z");
  });

  it("evaluations wait for each other; a stop during a pending report voids its effects", async () => {
    serveRules(ruleRecord(), ruleRecord({ id: "r2", code: "600036" }));
    const pending = deferred<{ body: unknown }>();
    account.route("POST /alerts/r1/trigger", () => pending.promise as never);
    await service.start("u1");
    publishQuotes(quote("600519", 12));
    publishQuotes(quote("600036", 12));
    await settle();
    // The second event waits behind the first one's report.
    expect(account.requestsTo("POST /alerts/r2/trigger")).toHaveLength(0);

    service.stop();
    pending.resolve({ body: { affected: 1 } });
    await settle();
    expect(shell.callsOf("send_alert_notification")).toHaveLength(0);
    expect(published).toEqual([]);
    expect(account.requestsTo("POST /alerts/r2/trigger")).toHaveLength(0);
  });

  it("a failed rule load counts as no rules; reload keeps the old rules when it fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    account.route("GET /alerts/enabled", () => ({ status: 500, body: { error: "ALERTS_LIST_FAILED" } }));
    await service.start("u1");
    expect(warn).toHaveBeenCalledWith("[alerts] 拉取规则失败", expect.any(Error));
    expect(service.getActiveRuleCount()).toBe(0);
    serveRules(ruleRecord());
    await service.reload();
    expect(service.getActiveRuleCount()).toBe(1);
    account.route("GET /alerts/enabled", () => ({ status: 503, text: "" }));
    await service.reload();
    expect(service.getActiveRuleCount()).toBe(1);
  });

  it("the market of a quote without one follows its code", () => {
    const cases: Array<[string, string]> = [
      ["899050", "bj"],
      ["430047", "bj"],
      ["920001", "bj"],
      ["600519", "sh"],
      ["510300", "sh"],
      ["000001", "sz"],
      ["300750", "sz"],
    ];
    for (const [code, market] of cases) {
      expect(alertMarketOf({ code, name: "", price: 1, changePercent: null }), code).toBe(market);
    }
    expect(alertMarketOf(quote("00700", 1, { market: "hk" }))).toBe("hk");
  });
});
