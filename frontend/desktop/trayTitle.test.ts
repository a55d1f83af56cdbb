import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { formatTrayTitle, useTrayTitleRotation, type TitleRow } from "./trayTitle";

const QUOTED_AT = "2026-12-16T02:00:00.000Z";
const row = (name: string, changePercent: number): TitleRow => ({ name, changePercent, quoteCachedAt: QUOTED_AT });
const unquoted = (name: string): TitleRow => ({ name, changePercent: 0 });
const ROWS = [row("示例科技", -1.5), row("贵州茅台", 2), row("平安银行", 0)];

// China time is UTC+8; 2026-12-16 is a Wednesday, 2026-12-19 a Saturday.
const chinaTime = (date: string, hhmm: string) => new Date(`${date}T${hhmm}:00+08:00`);

describe("formatTrayTitle", () => {
  it.each([
    [row("示例科技", -1.5), "示 -1.50%"],
    [row("  平安银行 ", 3.456), "平 3.46%"],
    [row("   ", 1), " 1.00%"],
    [row("新股", 0), "新 0.00%"],
    [row("𠀀字科技", 10), "𠀀 10.00%"],
    // No quote yet: no change at all, rather than a flat 0.00 %.
    [unquoted("贵州茅台"), "贵 --"],
    [row("贵州茅台", Number.NaN), "贵 --"],
  ])("%o → %s", (input, expected) => {
    expect(formatTrayTitle(input)).toBe(expected);
  });
});

describe("useTrayTitleRotation", () => {
  let shell: FakeShell;
  const titles = () => shell.callsOf("set_tray_title").map((c) => c.args.title);

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(chinaTime("2026-12-16", "10:00"));
    shell = installFakeShell({ platform: "linux" });
  });
  afterEach(() => {
    cleanup();
    shell.uninstall();
    vi.useRealTimers();
  });

  it("steps through the rows during the session, one title per interval", () => {
    renderHook(() => useTrayTitleRotation(ROWS, true, 3000));
    expect(titles()).toEqual(["示 -1.50%"]);
    vi.advanceTimersByTime(3000);
    vi.advanceTimersByTime(3000);
    vi.advanceTimersByTime(3000);
    expect(titles()).toEqual(["示 -1.50%", "贵 2.00%", "平 0.00%", "示 -1.50%"]);
  });

  it.each([
    ["2026-12-16", "09:29", false],
    ["2026-12-16", "09:30", true],
    ["2026-12-16", "11:30", true],
    ["2026-12-16", "11:31", false],
    ["2026-12-16", "12:59", false],
    ["2026-12-16", "13:00", true],
    ["2026-12-16", "15:00", true],
    ["2026-12-16", "15:01", false],
    ["2026-12-19", "10:00", false],
    ["2026-12-20", "10:00", false],
  ])("on %s at %s the session is open: %s", (date, hhmm, open) => {
    vi.setSystemTime(chinaTime(date, hhmm));
    renderHook(() => useTrayTitleRotation(ROWS, true, 3000));
    // Closed: the next tick comes only after a minute, with the same row.
    vi.setSystemTime(chinaTime(date, hhmm));
    vi.advanceTimersByTime(3000);
    expect(titles()).toEqual(open ? ["示 -1.50%", "贵 2.00%"] : ["示 -1.50%"]);
    if (!open) {
      vi.advanceTimersByTime(57000);
      expect(titles()).toEqual(["示 -1.50%", "示 -1.50%"]);
    }
  });

  it("resumes where it held once the session opens", () => {
    vi.setSystemTime(chinaTime("2026-12-16", "09:29"));
    renderHook(() => useTrayTitleRotation(ROWS, true, 3000));
    vi.advanceTimersByTime(60000); // 09:30: shows the held row, then moves on
    vi.advanceTimersByTime(3000);
    expect(titles()).toEqual(["示 -1.50%", "示 -1.50%", "贵 2.00%"]);
  });

  it("reads the latest rows at every tick: fewer rows wrap, none clears the title each interval", () => {
    const { rerender } = renderHook(({ rows }) => useTrayTitleRotation(rows, true, 3000), {
      initialProps: { rows: ROWS },
    });
    vi.advanceTimersByTime(3000); // index now 2
    rerender({ rows: ROWS.slice(0, 2) });
    vi.advanceTimersByTime(3000); // 2 % 2 = 0
    rerender({ rows: [] });
    vi.advanceTimersByTime(3000);
    vi.advanceTimersByTime(3000);
    expect(titles()).toEqual(["示 -1.50%", "贵 2.00%", "示 -1.50%", "", ""]);
  });

  it("reads rows given as a function at every tick, with no render between (a hidden window)", () => {
    let current = ROWS;
    renderHook(() => useTrayTitleRotation(() => current, true, 3000));
    current = [row("示例科技", 4), ...ROWS.slice(1)];
    vi.advanceTimersByTime(3000);
    current = [row("示例科技", 5), row("贵州茅台", 3), ROWS[2]];
    vi.advanceTimersByTime(3000);
    expect(titles()).toEqual(["示 -1.50%", "贵 2.00%", "平 0.00%"]);
    vi.advanceTimersByTime(3000);
    expect(titles().at(-1)).toBe("示 5.00%");
  });

  it("clears at once when turned off, shows the current row at once when turned on or retimed", () => {
    const { rerender, unmount } = renderHook(({ on, ms }) => useTrayTitleRotation(ROWS, on, ms), {
      initialProps: { on: true, ms: 3000 },
    });
    rerender({ on: false, ms: 3000 });
    vi.advanceTimersByTime(10000);
    rerender({ on: true, ms: 3000 });
    rerender({ on: true, ms: 10000 });
    vi.advanceTimersByTime(9999);
    unmount();
    // Off: the stopped rotation clears, and the disabled start clears once more.
    expect(titles()).toEqual(["示 -1.50%", "", "", "贵 2.00%", "", "平 0.00%", ""]);
  });

  it.each([
    ["2026-12-16", "10:00", "during the session"],
    ["2026-12-16", "20:00", "while holding outside it"],
  ])("follows the first quote within one step %s (%s %s)", (date, hhmm) => {
    vi.setSystemTime(chinaTime(date, hhmm));
    const { rerender } = renderHook(({ rows }) => useTrayTitleRotation(rows, true, 3000), {
      initialProps: { rows: [unquoted("贵州茅台")] },
    });
    expect(titles()).toEqual(["贵 --"]);
    rerender({ rows: [row("贵州茅台", -2.01)] });
    vi.advanceTimersByTime(3000);
    expect(titles().at(-1)).toBe("贵 -2.01%");
  });

  it("keeps rotating after a refused title and logs it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    shell.on("set_tray_title", () => {
      throw "no status item";
    });
    renderHook(() => useTrayTitleRotation(ROWS, true, 3000));
    await vi.advanceTimersByTimeAsync(3000);
    expect(titles()).toHaveLength(2);
    expect(warn).toHaveBeenCalledWith("[tray] set_tray_title failed:", "no status item");
  });

  it("on Windows only clears the title; in a browser invokes nothing", () => {
    shell.uninstall();
    shell = installFakeShell({ platform: "windows" });
    const { rerender } = renderHook(({ ms }) => useTrayTitleRotation(ROWS, true, ms), { initialProps: { ms: 3000 } });
    vi.advanceTimersByTime(10000);
    rerender({ ms: 5000 });
    expect(titles()).toEqual(["", ""]);

    shell.uninstall();
    const calls = shell.calls.length;
    renderHook(() => useTrayTitleRotation(ROWS, true, 3000));
    vi.advanceTimersByTime(10000);
    expect(shell.calls.length).toBe(calls);
  });
});
