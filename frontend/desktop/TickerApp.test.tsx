import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { TickerApp } from "./TickerApp";

const row = (name: string, changePercent: number) => ({ code: "x", name, changePercent, quoteCachedAt: "2026-12-16T02:00:00.000Z" });

describe("TickerApp", () => {
  let shell: FakeShell;
  let chipWidth: number;
  const item = () => document.querySelector(".ticker-item");
  const sizes = () => shell.callsOf("plugin:window|set_size").map((c) => [c.args.width, c.args.height]);

  beforeEach(() => {
    vi.useFakeTimers();
    shell = installFakeShell({ platform: "windows", windowLabel: "ticker" });
    shell.on("plugin:window|scale_factor", () => 1.5);
    chipWidth = 80.2;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(
      () => ({ width: chipWidth, height: 20 }) as DOMRect,
    );
  });
  afterEach(() => {
    cleanup();
    shell.uninstall();
    localStorage.clear();
    vi.useRealTimers();
  });

  async function mount() {
    const trackEvent = vi.fn();
    const view = render(<TickerApp trackEvent={trackEvent} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    return { view, trackEvent };
  }
  async function send(payload: unknown) {
    await act(async () => {
      shell.dispatch("ticker:data", payload);
      await vi.advanceTimersByTimeAsync(0);
    });
  }

  it("reports its page view, asks for rows once listening, and shows nothing until they come", async () => {
    const { view, trackEvent } = await mount();
    expect(trackEvent).toHaveBeenCalledWith("page_view", { page: "ticker", source: "ticker_window" });
    expect(shell.callsOf("plugin:event|emit").map((c) => c.args.event)).toEqual(["ticker:ready"]);
    expect(view.container.innerHTML).toBe('<div class="ticker-root" aria-hidden="true"></div>');
  });

  it("rotates two rows with a 320 ms slide-out; one row does not move", async () => {
    await mount();
    await send({ stocks: [row("贵州茅台", 1.2), row("平安银行", -0.5)], intervalMs: 3000 });
    expect(item()?.textContent).toBe("贵 1.20%");
    // A row that has not taken a quote shows no change.
    await send({ stocks: [{ code: "x", name: "贵州茅台", changePercent: 0 }, row("平安银行", -0.5)], intervalMs: 3000 });
    expect(item()?.textContent).toBe("贵 --");
    await send({ stocks: [row("贵州茅台", 1.2), row("平安银行", -0.5)], intervalMs: 3000 });
    expect(item()?.textContent).toBe("贵 1.20%");
    const chip = document.querySelector(".ticker-chip")!;
    expect(chip.getAttribute("title")).toBe("Tavelund · 按住可拖动");
    expect(chip.hasAttribute("data-tavelund-drag-region")).toBe(true);
    expect(document.querySelector(".ticker-viewport")!.hasAttribute("data-tavelund-drag-region")).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(item()?.className).toBe("ticker-item ticker-item-out");
    await act(() => vi.advanceTimersByTimeAsync(320));
    expect(item()?.className).toBe("ticker-item");
    expect(item()?.textContent).toBe("平 -0.50%");
    await act(() => vi.advanceTimersByTimeAsync(3320));
    expect(item()?.textContent).toBe("贵 1.20%");

    await send({ stocks: [row("贵州茅台", 1.2)], intervalMs: 3000 });
    await act(() => vi.advanceTimersByTimeAsync(10000));
    expect(item()?.className).toBe("ticker-item");
  });

  it("reads an interval of 0 as 3000 ms and a payload without rows as none", async () => {
    await mount();
    await send({ stocks: [row("A股", 1), row("B股", 2)], intervalMs: 0 });
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(item()?.className).toBe("ticker-item");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(item()?.className).toContain("ticker-item-out");
    await send({ intervalMs: 3000 });
    expect(item()).toBeNull();
  });

  it("shows the last row of a shorter list at once and its first on the next turn", async () => {
    await mount();
    await send({ stocks: [row("一", 1), row("二", 2), row("三", 3)], intervalMs: 3000 });
    await act(() => vi.advanceTimersByTimeAsync(3320 * 2 - 320)); // index 2
    expect(item()?.textContent).toBe("三 3.00%");
    act(() => shell.dispatch("ticker:data", { stocks: [row("一", 1), row("二", 2)], intervalMs: 3000 }));
    expect(item()?.textContent).toBe("二 2.00%");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(item()?.textContent).toBe("一 1.00%");
  });

  it("fits its window to the chip, rounded up, 24 points high", async () => {
    await mount();
    await send({ stocks: [row("甲", 0)], intervalMs: 3000 });
    chipWidth = 97.01;
    await send({ stocks: [row("甲", -10.25)], intervalMs: 3000 });
    expect(sizes()).toEqual([
      [81, 24],
      [98, 24],
    ]);
  });

  it("saves where it was dragged in logical points", async () => {
    await mount();
    await act(async () => {
      shell.dispatch("window:moved", { x: 900, y: 300 });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(JSON.parse(localStorage.getItem("tavelund_ticker_pos")!)).toEqual({ x: 600, y: 200 });
  });
});
