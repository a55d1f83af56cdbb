import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { readTickerPosition, useTickerWindow, type TickerRow } from "./tickerWindow";

const A: TickerRow = { code: "600519", name: "贵州茅台", changePercent: 1.2 };
const B: TickerRow = { code: "000001", name: "平安银行", changePercent: -0.5 };

describe("useTickerWindow", () => {
  let shell: FakeShell;
  const commands = () =>
    shell.calls
      .filter((c) => c.cmd === "set_ticker_window" || c.cmd === "plugin:event|emit")
      .map((c) => (c.cmd === "set_ticker_window" ? ["window", c.args] : ["data", c.args.payload]));
  const flush = () => new Promise((r) => setTimeout(r, 0));

  beforeEach(() => {
    shell = installFakeShell({ platform: "windows" });
  });
  afterEach(() => {
    cleanup();
    shell.uninstall();
    localStorage.clear();
  });

  it("closes a leftover window at start when nothing is wanted", () => {
    renderHook(() => useTickerWindow([A], false, 3000));
    expect(commands()).toEqual([["window", { visible: false, x: null, y: null }]]);
  });

  it("opens at the saved position, then sends the rows; hides when the rows go", async () => {
    localStorage.setItem("tavelund_ticker_pos", JSON.stringify({ x: 300, y: 40 }));
    const { rerender } = renderHook(({ rows }) => useTickerWindow(rows, true, 5000), { initialProps: { rows: [A, B] } });
    rerender({ rows: [] });
    await flush();
    expect(commands()).toEqual([
      ["window", { visible: true, x: 300, y: 40 }],
      ["data", { stocks: [A, B], intervalMs: 5000 }],
      ["window", { visible: false, x: null, y: null }],
    ]);
  });

  it("closes the ticker when the control unmounts while it is shown", () => {
    const { unmount } = renderHook(() => useTickerWindow([A], true, 3000));
    unmount();
    expect(commands().filter((c) => c[0] === "window").map((c) => (c[1] as { visible: boolean }).visible)).toEqual([
      true,
      false,
    ]);
  });

  it("re-sends exactly when a code, name, percentage, the order or the interval changes", async () => {
    const { rerender } = renderHook(({ rows, ms }) => useTickerWindow(rows, true, ms), {
      initialProps: { rows: [A, B], ms: 3000 },
    });
    const sends = () => commands().filter((c) => c[0] === "data").length;
    rerender({ rows: [{ ...A, price: 99 } as TickerRow, B], ms: 3000 });
    expect(sends()).toBe(1);
    for (const next of [
      { rows: [{ ...A, changePercent: 1.3 }, B], ms: 3000 },
      { rows: [B, { ...A, changePercent: 1.3 }], ms: 3000 },
      { rows: [B, { ...A, changePercent: 1.3, name: "茅台" }], ms: 3000 },
      { rows: [B, { ...A, changePercent: 1.3, name: "茅台" }], ms: 10000 },
    ]) {
      rerender(next);
    }
    expect(sends()).toBe(5);
  });

  it("answers ticker:ready only while the ticker is wanted", async () => {
    const { rerender } = renderHook(({ on }) => useTickerWindow([A], on, 3000), { initialProps: { on: true } });
    await flush();
    shell.dispatch("ticker:ready", null);
    rerender({ on: false });
    await flush();
    shell.dispatch("ticker:ready", null);
    expect(commands().filter((c) => c[0] === "data")).toHaveLength(2);
  });

  it("logs a refused window change and never throws", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("set_ticker_window", () => {
      throw "no display";
    });
    renderHook(() => useTickerWindow([A], true, 3000));
    await flush();
    expect(error).toHaveBeenCalledWith("窄条窗口切换失败:", "no display");
  });

  it.each(["linux", "macos"] as const)("on %s never opens the ticker nor sends rows", (platform) => {
    shell.uninstall();
    shell = installFakeShell({ platform });
    renderHook(() => useTickerWindow([A, B], true, 3000));
    shell.dispatch("ticker:ready", null);
    expect(commands()).toEqual([]);
  });
});

describe("readTickerPosition", () => {
  afterEach(() => localStorage.clear());
  it.each([
    ['{"x":1.5,"y":2}', { x: 1.5, y: 2 }],
    ['{"x":"1","y":2}', null],
    ["{bad", null],
    ['{"x":1}', null],
    ["null", null],
  ])("%s reads as %o", (text, expected) => {
    localStorage.setItem("tavelund_ticker_pos", text);
    expect(readTickerPosition()).toEqual(expected);
  });
});
