import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppToast } from "./AppToast";
import { IconRail } from "./IconRail";
import { MotionLayer } from "./MotionLayer";
import { NavBar } from "./NavBar";
import { installFakeShell } from "../shell/testing/fakeShell";
import { setupUser } from "../shell/testing/user";

const platform = vi.hoisted(() => ({ mac: false, windows: false }));
vi.mock("../shell/platform", () => ({
  get IS_MAC() {
    return platform.mac;
  },
  get IS_WINDOWS() {
    return platform.windows;
  },
  isDesktopShell: () => false,
}));

function advance(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  platform.mac = false;
  platform.windows = false;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("NavBar", () => {
  const opacityButton = () => screen.getByTitle(/^窗口透明度/);
  const panel = () => document.querySelector(".nav-opacity-panel");

  it("a locked opacity control only reports the click", async () => {
    const onLocked = vi.fn();
    render(<NavBar opacity={100} opacityLocked onOpacityLockedClick={onLocked} />);
    await setupUser().click(opacityButton());
    expect(onLocked).toHaveBeenCalledTimes(1);
    expect(panel()).toBeNull();
  });

  it("the popover ignores outside presses for 50 ms, then closes on one; slider presses and Escape", async () => {
    const user = setupUser();
    const onChange = vi.fn();
    render(<NavBar opacity={60} onOpacityChange={onChange} />);
    expect(opacityButton().title).toBe("窗口透明度 60%");
    await user.click(opacityButton());
    const slider = screen.getByLabelText("窗口透明度") as HTMLInputElement;
    expect([slider.min, slider.max, slider.step, slider.value]).toEqual(["20", "100", "5", "60"]);
    expect(document.querySelector(".nav-opacity-readout")!.textContent).toBe("60%");
    advance(49);
    await user.click(document.body);
    expect(panel()).not.toBeNull();
    advance(1);
    await user.click(slider);
    fireEvent.change(slider, { target: { value: "35" } });
    expect(onChange).toHaveBeenCalledWith(35);
    expect(panel()).not.toBeNull();
    await user.click(document.body);
    expect(panel()).toBeNull();

    await user.click(opacityButton());
    await user.keyboard("{Escape}");
    expect(panel()).toBeNull();
  });

  it("where the desktop draws no translucent window, the popover says so in place of the slider", async () => {
    const shell = installFakeShell({ windowFeatures: { keepAbove: false, position: false, opacity: false } });
    try {
      const onChange = vi.fn();
      render(<NavBar opacity={60} onOpacityChange={onChange} />);
      expect(opacityButton().title).toBe("窗口透明度");
      await setupUser().click(opacityButton());
      expect(panel()!.textContent).toBe("当前桌面不允许调整窗口透明度");
      expect(screen.queryByRole("slider")).toBeNull();
    } finally {
      shell.uninstall();
    }
  });

  it("a lock while open hides the popover and it shows again when the lock ends", async () => {
    const { rerender } = render(<NavBar opacity={60} />);
    await setupUser().click(opacityButton());
    rerender(<NavBar opacity={100} opacityLocked />);
    expect(panel()).toBeNull();
    rerender(<NavBar opacity={60} />);
    expect(panel()).not.toBeNull();
  });

  it.each([
    { name: "macOS", mac: true, windows: false, spacer: 1, buttons: 0, className: "navbar navbar-mac" },
    { name: "Windows", mac: false, windows: true, spacer: 0, buttons: 1, className: "navbar navbar-windows" },
    { name: "Linux", mac: false, windows: false, spacer: 0, buttons: 0, className: "navbar" },
  ])("on $name the spacer and window buttons follow the platform", ({ mac, windows, spacer, buttons, className }) => {
    platform.mac = mac;
    platform.windows = windows;
    render(<NavBar />);
    expect(document.querySelector("nav")!.className).toBe(className);
    expect(document.querySelectorAll(".window-controls-spacer")).toHaveLength(spacer);
    expect(document.querySelectorAll(".win-controls")).toHaveLength(buttons);
  });

  it.each([
    { syncing: true, closeToTray: true, title: "正在同步关闭行为…", disabled: true },
    { syncing: false, closeToTray: true, title: "关闭(最小化到托盘)", disabled: false },
    { syncing: false, closeToTray: false, title: "关闭并退出", disabled: false },
  ])("the Windows close button reads $title", ({ syncing, closeToTray, title, disabled }) => {
    platform.windows = true;
    render(<NavBar closeToTraySyncing={syncing} closeToTrayOnClose={closeToTray} />);
    const close = document.querySelector(".win-control-close") as HTMLButtonElement;
    expect([close.title, close.disabled]).toEqual([title, disabled]);
  });
});

describe("IconRail", () => {
  it("lists market, AI, alerts only when enabled, and the user item last; marks the active one", () => {
    const onChange = vi.fn();
    const { rerender } = render(<IconRail activeView="ai" aiUnread userUnread={false} onChange={onChange} />);
    const labels = () => [...document.querySelectorAll(".icon-rail-item")].map((item) => item.getAttribute("aria-label"));
    expect(labels()).toEqual(["行情", "AI 助手", "我的"]);
    expect(screen.getByRole("button", { name: "AI 助手" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByLabelText("有新速览或异动")).toBeTruthy();

    rerender(<IconRail activeView="ai" aiUnread={false} alertsEnabled alertsUnread userUnread onChange={onChange} />);
    expect(labels()).toEqual(["行情", "AI 助手", "预警", "我的"]);
    expect(document.querySelectorAll(".icon-rail-dot")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "AI 助手" }));
    expect(onChange).toHaveBeenCalledWith("ai");
  });
});

describe("MotionLayer and AppToast", () => {
  const layer = () => document.querySelector(".motion-layer");

  it("mounts on the next frame and unmounts 120 ms after hiding, exiting meanwhile", () => {
    const { rerender } = render(<MotionLayer show={false} kind="detail">x</MotionLayer>);
    rerender(<MotionLayer show kind="detail">x</MotionLayer>);
    expect(layer()).toBeNull();
    advance(16);
    expect(layer()!.className).toBe("motion-layer motion-layer-detail");
    rerender(<MotionLayer show={false} kind="detail">x</MotionLayer>);
    expect(layer()!.className).toContain("is-exiting");
    expect(layer()!.getAttribute("aria-hidden")).toBe("true");
    advance(119);
    expect(layer()).not.toBeNull();
    advance(1);
    expect(layer()).toBeNull();
  });

  it("showing again during the exit keeps the layer and drops the exiting state", () => {
    const { rerender } = render(<MotionLayer show>x</MotionLayer>);
    rerender(<MotionLayer show={false}>x</MotionLayer>);
    advance(60);
    rerender(<MotionLayer show>x</MotionLayer>);
    advance(200);
    expect(layer()!.className).toBe("motion-layer motion-layer-panel");
  });

  it("hiding before the next frame never mounts", () => {
    const { rerender } = render(<MotionLayer show={false}>x</MotionLayer>);
    rerender(<MotionLayer show>x</MotionLayer>);
    rerender(<MotionLayer show={false}>x</MotionLayer>);
    advance(200);
    expect(layer()).toBeNull();
  });

  it("the toast keeps its last text readable while it fades out", () => {
    const { rerender } = render(<AppToast message={null} />);
    rerender(<AppToast message="提醒已创建" />);
    advance(16);
    rerender(<AppToast message={null} />);
    expect(document.querySelector(".app-toast")!.textContent).toBe("提醒已创建");
    advance(120);
    expect(document.querySelector(".app-toast")).toBeNull();
  });
});
