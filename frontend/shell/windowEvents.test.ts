import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "./testing/fakeShell";
import { emitWindowEvent, listenWindowEvent, WINDOW_EVENTS } from "./windowEvents";

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.uninstall();
  shell = undefined;
});

describe("window events", () => {
  it("emits through the framework's event command to every window", async () => {
    shell = installFakeShell();
    await emitWindowEvent(WINDOW_EVENTS.TICKER_DATA, { stocks: [], intervalMs: 5000 });
    expect(shell.callsOf("plugin:event|emit")).toEqual([
      { cmd: "plugin:event|emit", args: { event: "ticker:data", payload: { stocks: [], intervalMs: 5000 } } },
    ]);
  });

  it("delivers an event from the shell to its listeners until they stop", async () => {
    shell = installFakeShell();
    const handler = vi.fn();
    const stop = await listenWindowEvent(WINDOW_EVENTS.NOTIFICATION_NAVIGATION_WAKEUP, handler);
    shell.dispatch("notification-navigation-wakeup", null);
    shell.dispatch("ticker:ready", null);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith(null);
    stop();
    shell.dispatch("notification-navigation-wakeup", null);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("outside the shell sends nothing and hears nothing", async () => {
    await expect(emitWindowEvent(WINDOW_EVENTS.TICKER_READY, null)).resolves.toBeUndefined();
    const stop = await listenWindowEvent(WINDOW_EVENTS.ANALYTICS_TRACK, () => {});
    expect(() => stop()).not.toThrow();
  });
});
