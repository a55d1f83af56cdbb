import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as plugins from "./plugins";
import { currentWindow, shellWindow } from "./window";

interface Posted {
  cmd: string;
  args: Record<string, unknown>;
}

describe("window and plugin helpers", () => {
  let posted: Posted[];
  let reply: unknown;

  beforeEach(() => {
    posted = [];
    reply = null;
    const win = globalThis as unknown as Record<string, unknown>;
    win.__TAVELUND_SHELL__ = { platform: "linux", windowLabel: "main", accountBaseUrl: "", version: "1.8.6" };
    win.webkit = {
      messageHandlers: {
        tavelund: {
          postMessage: vi.fn(async (message: Posted) => {
            posted.push(message);
            return { ok: true, value: reply };
          }),
        },
      },
    };
  });
  afterEach(() => {
    const win = globalThis as unknown as Record<string, unknown>;
    delete win.webkit;
    delete win.__TAVELUND_SHELL__;
  });

  it("addresses the calling window without a label and others by label", async () => {
    await currentWindow().setSize(320, 240);
    await shellWindow("ticker").hide();
    await currentWindow().setPosition(10, 20, "physical");
    expect(posted).toEqual([
      { cmd: "plugin:window|set_size", args: { width: 320, height: 240, unit: "logical" } },
      { cmd: "plugin:window|hide", args: { label: "ticker" } },
      { cmd: "plugin:window|set_position", args: { x: 10, y: 20, unit: "physical" } },
    ]);
  });

  it("hears its own window's moves through the shell's events", async () => {
    const moves: unknown[] = [];
    const stop = await currentWindow().onMoved((p) => moves.push(p));
    const events = (globalThis as unknown as { __TAVELUND_EVENTS__: { dispatch(n: string, p: string): void } })
      .__TAVELUND_EVENTS__;
    events.dispatch("window:moved", '{"x":5,"y":6}');
    stop();
    events.dispatch("window:moved", '{"x":7,"y":8}');
    expect(moves).toEqual([{ x: 5, y: 6 }]);
  });

  it("names the plugin commands the shell serves", async () => {
    reply = true;
    expect(await plugins.autostart.isEnabled()).toBe(true);
    await plugins.opener.openUrl("https://example.test");
    await plugins.emitTo("ticker", "ticker:data", [1]);
    expect(posted.map((p) => p.cmd)).toEqual([
      "plugin:autostart|is_enabled",
      "plugin:opener|open_url",
      "plugin:event|emit_to",
    ]);
    expect(posted[2].args).toEqual({ target: "ticker", event: "ticker:data", payload: [1] });
  });
});
