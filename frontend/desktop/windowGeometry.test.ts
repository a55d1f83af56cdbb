import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { clampToMonitor, readSavedSize, sizeToSave, useWindowGeometryMemory } from "./windowGeometry";

const MONITOR = { name: "m", position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 2 };

describe("geometry rules", () => {
  afterEach(() => localStorage.clear());

  it.each([
    [{ width: 250, height: 200 }, { width: 300, height: 220 }],
    [{ width: 640, height: 480 }, { width: 640, height: 480 }],
    [{ width: 640 }, null],
    [{ width: "640", height: 480 }, null],
    [{ width: 640, height: null }, null],
  ])("a saved size %o reads as %o", (saved, expected) => {
    localStorage.setItem("tavelund_window_size", JSON.stringify(saved));
    expect(readSavedSize()).toEqual(expected);
  });

  it("reads text that is not JSON as no saved size", () => {
    localStorage.setItem("tavelund_window_size", "{oops");
    expect(readSavedSize()).toBeNull();
  });

  it.each([
    [{ width: 601, height: 441 }, 2, { width: 301, height: 221 }],
    [{ width: 500, height: 300 }, 2, { width: 300, height: 220 }],
    [{ width: 801, height: 601 }, 1, { width: 801, height: 601 }],
    [{ width: 0, height: 0 }, 1, null],
    [{ width: 800, height: 0 }, 1, null],
    [{ width: 800, height: 600 }, 0, null],
  ])("a resize to %o at scale %d saves %o", (physical, scale, expected) => {
    expect(sizeToSave(physical, scale)).toEqual(expected);
  });

  it.each([
    [{ x: 5000, y: 100 }, { x: 1800, y: 100 }],
    [{ x: 100, y: -50 }, { x: 100, y: 0 }],
    [{ x: -3000, y: 2000 }, { x: 0, y: 960 }],
  ])("a saved position %o lands at %o on the window's monitor", (saved, expected) => {
    expect(clampToMonitor(saved, MONITOR)).toEqual(expected);
  });

  it("uses the saved position unchanged without a monitor", () => {
    expect(clampToMonitor({ x: 5000, y: -7 }, null)).toEqual({ x: 5000, y: -7 });
  });
});

describe("useWindowGeometryMemory", () => {
  let shell: FakeShell;
  const windowCalls = () =>
    shell.calls.filter((c) => c.cmd.startsWith("plugin:window|")).map((c) => [c.cmd.slice(14), c.args]);

  beforeEach(() => {
    shell = installFakeShell();
    shell.on("plugin:window|current_monitor", () => MONITOR);
    shell.on("plugin:window|scale_factor", () => 2);
  });
  afterEach(() => {
    cleanup();
    shell.uninstall();
    localStorage.clear();
    vi.useRealTimers();
  });

  it("restores the size first, then the position clamped to the resized window's monitor", async () => {
    localStorage.setItem("tavelund_window_size", JSON.stringify({ width: 250, height: 200 }));
    localStorage.setItem("tavelund_window_position", JSON.stringify({ x: 5000, y: 40 }));
    shell.on("plugin:window|outer_position", () => ({ x: 1800, y: 40 }));
    shell.on("plugin:window|inner_size", () => ({ width: 600, height: 440 }));
    renderHook(() => useWindowGeometryMemory());
    await waitFor(() => expect(windowCalls()).toHaveLength(6));
    expect(windowCalls().slice(0, 3)).toEqual([
      ["set_size", { width: 300, height: 220, unit: "logical" }],
      ["current_monitor", {}],
      ["set_position", { x: 1800, y: 40, unit: "physical" }],
    ]);
    // Where it was put, it stays unsaved: the clamped place does not replace the saved one.
    await new Promise((r) => setTimeout(r, 600));
    expect(JSON.parse(localStorage.getItem("tavelund_window_position")!)).toEqual({ x: 5000, y: 40 });
    expect(JSON.parse(localStorage.getItem("tavelund_window_size")!)).toEqual({ width: 250, height: 200 });
  });

  it("saves a move and a resize made while the page loaded, before it listened", async () => {
    localStorage.setItem("tavelund_window_size", JSON.stringify({ width: 400, height: 300 }));
    localStorage.setItem("tavelund_window_position", JSON.stringify({ x: 10, y: 10 }));
    shell.on("plugin:window|outer_position", () => ({ x: 70, y: 80 }));
    shell.on("plugin:window|inner_size", () => ({ width: 1000, height: 700 }));
    renderHook(() => useWindowGeometryMemory());
    await waitFor(() => expect(JSON.parse(localStorage.getItem("tavelund_window_position")!)).toEqual({ x: 70, y: 80 }));
    await waitFor(() =>
      expect(JSON.parse(localStorage.getItem("tavelund_window_size")!)).toEqual({ width: 500, height: 350 }),
    );
  });

  it("saves each of position and size once, 500 ms after its own last event; a 0 × 0 report is not saved", async () => {
    renderHook(() => useWindowGeometryMemory());
    // Nothing saved, nothing restored: only the window's place and size are read.
    await waitFor(() => expect(windowCalls().map((c) => c[0])).toEqual(["outer_position", "inner_size", "scale_factor"]));
    await vi.waitFor(() => new Promise((r) => setTimeout(r, 0)));
    vi.useFakeTimers();
    for (let i = 0; i < 20; i++) {
      shell.dispatch("window:moved", { x: 100 + i, y: 50 });
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(localStorage.getItem("tavelund_window_position")).toBeNull();
    shell.dispatch("window:resized", { width: 601, height: 441 });
    await vi.advanceTimersByTimeAsync(500);
    expect(JSON.parse(localStorage.getItem("tavelund_window_position")!)).toEqual({ x: 119, y: 50 });
    expect(JSON.parse(localStorage.getItem("tavelund_window_size")!)).toEqual({ width: 301, height: 221 });

    shell.dispatch("window:resized", { width: 0, height: 0 });
    await vi.advanceTimersByTimeAsync(500);
    expect(JSON.parse(localStorage.getItem("tavelund_window_size")!)).toEqual({ width: 301, height: 221 });
  });

  it("drops a pending save at unmount", async () => {
    const { unmount } = renderHook(() => useWindowGeometryMemory());
    await vi.waitFor(() => new Promise((r) => setTimeout(r, 0)));
    vi.useFakeTimers();
    shell.dispatch("window:moved", { x: 1, y: 2 });
    unmount();
    await vi.advanceTimersByTimeAsync(1000);
    expect(localStorage.getItem("tavelund_window_position")).toBeNull();
  });

  it("logs a refused restore and then neither restores nor saves", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("plugin:window|set_size", () => {
      throw "refused";
    });
    localStorage.setItem("tavelund_window_size", JSON.stringify({ width: 400, height: 300 }));
    localStorage.setItem("tavelund_window_position", JSON.stringify({ x: 1, y: 1 }));
    renderHook(() => useWindowGeometryMemory());
    await waitFor(() => expect(error).toHaveBeenCalledWith("窗口位置/尺寸记忆初始化失败:", "refused"));
    shell.dispatch("window:moved", { x: 9, y: 9 });
    await new Promise((r) => setTimeout(r, 600));
    expect(windowCalls().map((c) => c[0])).toEqual(["set_size"]);
    expect(JSON.parse(localStorage.getItem("tavelund_window_position")!)).toEqual({ x: 1, y: 1 });
  });

  it("where the desktop places no window, restores and saves the size only; the kept position stays", async () => {
    shell.uninstall();
    shell = installFakeShell({ windowFeatures: { keepAbove: false, position: false, opacity: false } });
    shell.on("plugin:window|scale_factor", () => 1);
    localStorage.setItem("tavelund_window_size", JSON.stringify({ width: 500, height: 400 }));
    localStorage.setItem("tavelund_window_position", JSON.stringify({ x: 640, y: 200 }));
    renderHook(() => useWindowGeometryMemory());
    await waitFor(() => expect(windowCalls()).toEqual([["set_size", { width: 500, height: 400, unit: "logical" }]]));
    await vi.waitFor(() => new Promise((r) => setTimeout(r, 0)));
    vi.useFakeTimers();
    shell.dispatch("window:moved", { x: 0, y: 0 });
    shell.dispatch("window:resized", { width: 520, height: 410 });
    await vi.advanceTimersByTimeAsync(500);
    expect(JSON.parse(localStorage.getItem("tavelund_window_position")!)).toEqual({ x: 640, y: 200 });
    expect(JSON.parse(localStorage.getItem("tavelund_window_size")!)).toEqual({ width: 520, height: 410 });
    // Its place is never read there; the size is read once the listeners exist.
    expect(windowCalls().map((c) => c[0])).toEqual(["set_size", "inner_size", "scale_factor", "scale_factor"]);
  });

  it("reads and writes nothing outside the desktop shell", async () => {
    shell.uninstall();
    const get = vi.spyOn(Storage.prototype, "getItem");
    renderHook(() => useWindowGeometryMemory());
    await new Promise((r) => setTimeout(r, 10));
    expect(get).not.toHaveBeenCalled();
  });
});
