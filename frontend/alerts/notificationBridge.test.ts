import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import {
  ackPendingNavigation,
  listPendingNavigations,
  onNavigationWakeup,
  parsePendingNavigation,
  resetNotificationPermission,
  sendSystemNotification,
} from "./notificationBridge";

const record = {
  notificationId: "tavelund-alert-1-2-1",
  ownerUserId: "u1",
  code: "600519",
  name: " 贵州茅台 ",
  market: "sh",
  price: 1688,
  changePercent: 1.2,
  triggeredAt: "2024-05-06T10:00:00+08:00",
};

describe("parsePendingNavigation", () => {
  it("keeps valid records, trimmed, and drops the rest", () => {
    expect(parsePendingNavigation(record)?.name).toBe("贵州茅台");
    expect(parsePendingNavigation({ ...record, market: "hk", code: "00700", changePercent: null })).not.toBeNull();
    expect(parsePendingNavigation({ ...record, market: "us", code: "BRK.B" })).not.toBeNull();
    const { changePercent: _omitted, ...withoutChange } = record;
    const dropped: unknown[] = [
      withoutChange,
      { ...record, triggeredAt: "not a date" },
      { ...record, triggeredAt: "" },
      { ...record, notificationId: "" },
      { ...record, code: "123" },
      { ...record, code: "aapl" },
      { ...record, name: "  " },
      { ...record, market: "SH" },
      { ...record, price: 0 },
      { ...record, changePercent: "1" },
      [record],
      null,
    ];
    for (const value of dropped) expect(parsePendingNavigation(value), JSON.stringify(value)).toBeNull();
  });
});

describe("notification bridge in the shell", () => {
  let shell: FakeShell;
  beforeEach(() => {
    resetNotificationPermission();
    shell = installFakeShell();
  });
  afterEach(() => shell.uninstall());

  it("lists only valid records in the back end's order; a reply that is not a list is empty", async () => {
    shell.on("list_pending_notification_navigations", () => [record, { ...record, price: -1 }, { ...record, notificationId: "b" }]);
    expect((await listPendingNavigations()).map((i) => i.notificationId)).toEqual(["tavelund-alert-1-2-1", "b"]);
    shell.on("list_pending_notification_navigations", () => ({ not: "a list" }));
    expect(await listPendingNavigations()).toEqual([]);
    shell.on("list_pending_notification_navigations", () => {
      throw "pending navigation lock poisoned: x";
    });
    await expect(listPendingNavigations()).rejects.toBe("pending navigation lock poisoned: x");
  });

  it("acknowledges by id and refuses the empty id", async () => {
    await ackPendingNavigation("n-1");
    expect(shell.callsOf("ack_pending_notification_navigation")[0].args).toEqual({ notificationId: "n-1" });
    await expect(ackPendingNavigation("")).rejects.toThrow("notificationId is required");
  });

  it("calls the wake-up handler for each event until stopped", async () => {
    const woke = vi.fn();
    const stop = await onNavigationWakeup(woke);
    shell.dispatch("notification-navigation-wakeup", null);
    shell.dispatch("notification-navigation-wakeup", null);
    stop();
    shell.dispatch("notification-navigation-wakeup", null);
    expect(woke).toHaveBeenCalledTimes(2);
    expect(woke.mock.calls[0]).toEqual([]);
  });

  it("asks for permission once, sends navigation only when given, and never rejects", async () => {
    shell.on("plugin:notification|is_permission_granted", () => true);
    await sendSystemNotification({ title: "t", body: "b" });
    await sendSystemNotification({ title: "t2", body: "b2", focusOnClick: true, navigation: { ...record, name: "n" } as never });
    expect(shell.callsOf("plugin:notification|is_permission_granted")).toHaveLength(1);
    const sent = shell.callsOf("send_alert_notification").map((c) => c.args);
    expect(sent[0]).toEqual({ title: "t", body: "b", focusOnClick: false });
    expect(sent[1]).toHaveProperty("navigation");

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    shell.on("send_alert_notification", () => {
      throw "invalid notification navigation market";
    });
    await expect(sendSystemNotification({ title: "t", body: "b" })).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith("[notification] 发送失败，降级为 console", "invalid notification navigation market", {
      title: "t",
      body: "b",
    });
  });

  it("a sender that no longer wants it, or a refused permission, sends nothing", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    let current = true;
    shell.on("plugin:notification|is_permission_granted", () => {
      current = false;
      return true;
    });
    await sendSystemNotification({ title: "t", body: "b" }, () => current);
    expect(shell.callsOf("send_alert_notification")).toHaveLength(0);

    resetNotificationPermission();
    shell.on("plugin:notification|is_permission_granted", () => false);
    shell.on("plugin:notification|request_permission", () => "denied");
    await sendSystemNotification({ title: "t", body: "b" });
    expect(info).toHaveBeenCalledWith("[notification:denied]", "t", "-", "b");
    expect(shell.callsOf("send_alert_notification")).toHaveLength(0);
  });

  it("a failing permission probe is remembered as denied", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    shell.on("plugin:notification|is_permission_granted", () => {
      throw "plugin gone";
    });
    await sendSystemNotification({ title: "t", body: "b" });
    await sendSystemNotification({ title: "t", body: "b" });
    expect(warn).toHaveBeenCalledWith("[notification] 权限探测失败，降级为 console 输出", "plugin gone");
    expect(shell.callsOf("plugin:notification|is_permission_granted")).toHaveLength(1);
  });
});

describe("notification bridge outside the shell", () => {
  it("lists nothing, acks nothing and logs notifications to the console", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    expect(await listPendingNavigations()).toEqual([]);
    await expect(ackPendingNavigation("")).resolves.toBeUndefined();
    (await onNavigationWakeup(() => {}))();
    await sendSystemNotification({ title: "t", body: "b" });
    expect(info).toHaveBeenCalledWith("[notification:dev]", "t", "-", "b");
  });
});
