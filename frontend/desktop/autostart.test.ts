import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { useAutostart } from "./autostart";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("useAutostart", () => {
  let shell: FakeShell;
  let state: boolean;

  beforeEach(() => {
    shell = installFakeShell();
    state = false;
    shell.on("plugin:autostart|is_enabled", () => state);
    shell.on("plugin:autostart|enable", () => {
      state = true;
    });
    shell.on("plugin:autostart|disable", () => {
      state = false;
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    shell.uninstall();
  });

  it("reads the state at mount and toggles to what the plugin reads back", async () => {
    state = true;
    const { result } = renderHook(() => useAutostart());
    expect(result.current).toMatchObject({ loading: true, available: true, enabled: false });
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.enabled).toBe(true);
    act(() => result.current.toggle());
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.enabled).toBe(false);
    expect(shell.calls.map((c) => c.cmd.split("|")[1])).toEqual(["is_enabled", "disable", "is_enabled"]);
  });

  it("applies only the latest of two quick reads", async () => {
    const first = deferred<boolean>();
    const second = deferred<boolean>();
    const answers = [first, second];
    const { result } = renderHook(() => useAutostart());
    await waitFor(() => expect(result.current.loading).toBe(false));
    shell.on("plugin:autostart|is_enabled", () => answers.shift()!.promise);
    act(() => window.dispatchEvent(new Event("focus")));
    act(() => window.dispatchEvent(new Event("focus")));
    await act(async () => second.resolve(true));
    await act(async () => first.resolve(false));
    expect(result.current).toMatchObject({ enabled: true, loading: false });
  });

  it("skips a toggle while reading and a refresh while changing", async () => {
    const change = deferred<void>();
    const { result } = renderHook(() => useAutostart());
    act(() => result.current.toggle()); // still reading
    await waitFor(() => expect(result.current.loading).toBe(false));
    shell.on("plugin:autostart|enable", () => change.promise);
    act(() => result.current.toggle());
    act(() => result.current.refresh());
    act(() => result.current.toggle());
    await act(async () => change.resolve());
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(shell.calls.map((c) => c.cmd.split("|")[1])).toEqual(["is_enabled", "enable", "is_enabled"]);
  });

  it.each([
    ["reading", "is_enabled", false, "无法读取开机自启状态"],
    ["enabling", "enable", false, "开启开机自启失败，请重试"],
    ["disabling", "disable", true, "关闭开机自启失败，请重试"],
  ])("a failure while %s shows its text and keeps the last state; the next request clears it", async (_, cmd, initial, text) => {
    state = initial;
    const { result } = renderHook(() => useAutostart());
    await waitFor(() => expect(result.current.loading).toBe(false));
    shell.on(`plugin:autostart|${cmd}`, () => {
      throw "denied";
    });
    act(() => (cmd === "is_enabled" ? result.current.refresh() : result.current.toggle()));
    await waitFor(() => expect(result.current.error).toBe(text));
    expect(result.current.enabled).toBe(initial);
    shell.on("plugin:autostart|is_enabled", () => new Promise(() => {}));
    act(() => result.current.refresh());
    expect(result.current.error).toBeNull();
  });

  it("outside the shell is unavailable, idle and does nothing", () => {
    shell.uninstall();
    const { result } = renderHook(() => useAutostart());
    act(() => result.current.toggle());
    expect(result.current).toMatchObject({ enabled: false, loading: false, available: false, error: null });
    expect(shell.calls).toEqual([]);
  });
});
