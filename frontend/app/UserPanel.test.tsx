import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus, EventBusProvider } from "../shell/eventBus";
import { installFakeShell } from "../shell/testing/fakeShell";
import { createFeatureFlagRegistry, FeatureFlagProvider } from "../shell/featureFlags";
import { FEEDBACK_EMAIL } from "./buildSettings";
import { fakeAuth } from "./testing/fakeViews";
import { UserPanel, type UserPanelProps } from "./UserPanel";

const platform = vi.hoisted(() => ({ windows: false, shell: false, getVersion: (() => Promise.resolve("1.8.6")) as () => Promise<string> }));
vi.mock("../shell/platform", () => ({
  IS_MAC: false,
  get IS_WINDOWS() {
    return platform.windows;
  },
  isDesktopShell: () => platform.shell,
}));
vi.mock("../desktop/plugins", () => ({ app: { getVersion: () => platform.getVersion() } }));

vi.mock("./views", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./views")>();
  const { viewOverrides } = await import("./testing/fakeViews");
  return { ...actual, ...viewOverrides };
});

const noop = () => {};

function props(overrides: Partial<UserPanelProps> = {}): UserPanelProps {
  return {
    embedded: true,
    onClose: noop,
    initialMessage: null,
    onSupportClick: noop,
    supportQrOpen: false,
    messages: { unreadCount: 0 },
    alwaysOnTop: false,
    onToggleAlwaysOnTop: noop,
    autostartEnabled: false,
    autostartLoading: false,
    autostartAvailable: false,
    autostartError: null,
    onToggleAutostart: noop,
    closeToTrayOnClose: false,
    closeToTraySyncing: false,
    closeToTrayError: null,
    onToggleCloseToTrayOnClose: noop,
    tickerEnabled: false,
    onToggleTicker: noop,
    tickerIntervalSec: 5,
    onSetTickerInterval: noop,
    autoUpdate: true,
    onToggleAutoUpdate: noop,
    anomalyNotificationsEnabled: false,
    onToggleAnomalyNotifications: noop,
    stockCount: 0,
    ...overrides,
  };
}

async function renderPanel(overrides: Partial<UserPanelProps> = {}, { alerts = false } = {}) {
  const bus = createEventBus();
  const registry = createFeatureFlagRegistry({ fetch: async () => new Map([["features.priceAlert.enabled", alerts]]) }, bus);
  await registry.refresh();
  const utils = render(
    <EventBusProvider bus={bus}>
      <FeatureFlagProvider registry={registry}>
        <UserPanel {...props(overrides)} />
      </FeatureFlagProvider>
    </EventBusProvider>,
  );
  return { bus, ...utils };
}

/** Each row as "label | hint", in order. */
function rowsShown(): string[] {
  return [...document.querySelectorAll(".user-form-row")].map((rowElement) => {
    const label = rowElement.querySelector(".user-form-label")!.textContent;
    const hint = rowElement.querySelector(".user-form-hint")?.textContent;
    return hint ? `${label} | ${hint}` : label!;
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  fakeAuth.reset();
  platform.windows = false;
  platform.shell = false;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("rows", () => {
  const common = ["手机号", "消息中心", "联系客服", "窗口置顶"];
  const tail = ["自动更新", "异动系统通知 | 默认关闭，开启后通知中心会显示股票代码", "检查更新", "意见反馈", "退出登录"];

  it.each([
    {
      name: "signed out",
      signedIn: false,
      expected: [],
    },
    {
      name: "signed in, Linux, ticker off",
      signedIn: true,
      expected: [...common, "菜单栏显示股票", ...tail],
    },
    {
      name: "signed in, ticker on with an empty watchlist, autostart available",
      signedIn: true,
      overrides: { tickerEnabled: true, autostartAvailable: true },
      expected: [
        ...common,
        "开机自动启动 | 启动后隐藏到托盘，不抢占桌面",
        "菜单栏显示股票 | 自选列表为空时不显示",
        "切换间隔",
        ...tail,
      ],
    },
    {
      name: "signed in, Windows, ticker on with 12 stocks, alert flag on, autostart loading",
      signedIn: true,
      windows: true,
      alerts: true,
      overrides: { tickerEnabled: true, stockCount: 12, autostartAvailable: true, autostartLoading: true },
      expected: [
        ...common,
        "开机自动启动 | 读取系统登录项…",
        "关闭时最小化到托盘 | 默认关闭；建议开启以让价格提醒继续运行，退出请用托盘菜单",
        "任务栏显示股票 | 轮播全部 12 只股票",
        "切换间隔",
        ...tail,
      ],
    },
    {
      name: "signed in, Windows, alert flag off, errors from both hooks",
      signedIn: true,
      windows: true,
      overrides: { autostartAvailable: true, autostartError: "失败A", closeToTrayError: "失败B" },
      expected: [...common, "开机自动启动 | 失败A", "关闭时最小化到托盘 | 失败B", "任务栏显示股票", ...tail],
    },
    {
      name: "signed in, Windows, syncing the close behaviour",
      signedIn: true,
      windows: true,
      overrides: { closeToTraySyncing: true },
      expected: [...common, "关闭时最小化到托盘 | 正在同步系统关闭行为…", "任务栏显示股票", ...tail],
    },
    {
      name: "signed in, Windows, alert flag off, idle",
      signedIn: true,
      windows: true,
      expected: [...common, "关闭时最小化到托盘 | 默认关闭；开启后点 X 仅隐藏，退出请用托盘菜单", "任务栏显示股票", ...tail],
    },
  ])("$name", async ({ signedIn, windows = false, alerts = false, overrides = {}, expected }) => {
    platform.windows = windows;
    if (signedIn) fakeAuth.signIn();
    await renderPanel(overrides, { alerts });
    expect(rowsShown()).toEqual(expected);
    expect(document.querySelectorAll(".user-form-hint-error")).toHaveLength(
      (overrides as Partial<UserPanelProps>).autostartError ? 2 : 0,
    );
  });

  it("disables the autostart row while loading and the tray row while syncing", async () => {
    platform.windows = true;
    fakeAuth.signIn();
    const onToggleAutostart = vi.fn();
    const onToggleCloseToTrayOnClose = vi.fn();
    await renderPanel({ autostartAvailable: true, autostartLoading: true, closeToTraySyncing: true, onToggleAutostart, onToggleCloseToTrayOnClose });
    fireEvent.click(screen.getByText("开机自动启动"));
    fireEvent.click(screen.getByText("关闭时最小化到托盘"));
    expect(onToggleAutostart).not.toHaveBeenCalled();
    expect(onToggleCloseToTrayOnClose).not.toHaveBeenCalled();
  });

  it.each([
    [{ keepAbove: false, position: false }, "当前桌面不允许窗口置顶，也不能恢复窗口位置", true],
    [{ keepAbove: false, position: true }, "当前桌面不允许窗口置顶", true],
    [{ keepAbove: true, position: false }, "当前桌面不能恢复窗口位置", false],
  ])("where the desktop allows %o, the always-on-top row says %s", async (features, hint, refused) => {
    const shell = installFakeShell({ windowFeatures: { ...features, opacity: false } });
    try {
      fakeAuth.signIn();
      const onToggleAlwaysOnTop = vi.fn();
      await renderPanel({ alwaysOnTop: true, onToggleAlwaysOnTop });
      expect(rowsShown()[3]).toBe(`窗口置顶 | ${hint}`);
      fireEvent.click(screen.getByText("窗口置顶"));
      expect(onToggleAlwaysOnTop).toHaveBeenCalledTimes(refused ? 0 : 1);
      // A setting the desktop does not carry out is not shown as on.
      const row = screen.getByText("窗口置顶").closest(".user-form-row")!;
      expect(row.querySelector(".ui-switch")!.getAttribute("aria-checked")).toBe(String(!refused));
      expect(row.getAttribute("aria-disabled")).toBe(refused ? "true" : null);
    } finally {
      shell.uninstall();
    }
  });

  it.each([
    [0, null],
    [99, "99"],
    [100, "99+"],
  ])("%i unread messages show badge %s", async (count, badge) => {
    fakeAuth.signIn();
    await renderPanel({ messages: { unreadCount: count } });
    const element = document.querySelector(".user-unread-count");
    expect(element?.textContent ?? null).toBe(badge);
    if (badge) expect(element!.getAttribute("aria-label")).toBe(`${count} 条未读消息`);
  });

  it("the interval control offers 3, 5 and 10 s and reports the choice", async () => {
    fakeAuth.signIn();
    const onSetTickerInterval = vi.fn();
    await renderPanel({ tickerEnabled: true, tickerIntervalSec: 5, onSetTickerInterval });
    const choices = screen.getAllByRole("radio");
    expect(choices.map((c) => [c.textContent, c.getAttribute("aria-checked")])).toEqual([
      ["3s", "false"],
      ["5s", "true"],
      ["10s", "false"],
    ]);
    fireEvent.click(choices[2]);
    expect(onSetTickerInterval).toHaveBeenCalledWith(10);
  });
});

describe("actions", () => {
  it("feedback copies the address and reads 已复制邮箱 for 2 s; a failed write shows nothing", async () => {
    fakeAuth.signIn();
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await renderPanel();
    const row = screen.getByText("意见反馈").closest("[role=button]")!;
    const value = () => document.querySelector(".user-feedback-value")!.textContent;
    fireEvent.keyDown(row, { key: "Enter" });
    await act(async () => {});
    expect(writeText).toHaveBeenCalledWith(FEEDBACK_EMAIL);
    expect(value()).toBe("已复制邮箱");
    act(() => void vi.advanceTimersByTime(2000));
    expect(value()).toBe(FEEDBACK_EMAIL);
    fireEvent.click(row);
    await act(async () => {});
    expect(value()).toBe(FEEDBACK_EMAIL);
  });

  it("a second click on 退出登录 during the sign-out does nothing", async () => {
    fakeAuth.signIn();
    let finish: () => void = noop;
    const slowSignOut = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const views = await import("./views");
    const spy = vi.spyOn(views, "useAuth");
    spy.mockImplementation(() => ({ ...fakeAuth.snapshot, signOut: slowSignOut }));
    await renderPanel();
    fireEvent.click(screen.getByText("退出登录"));
    expect(screen.getByText("登出中...")).toBeTruthy();
    fireEvent.click(screen.getByText("登出中..."));
    expect(slowSignOut).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    expect(screen.getByText("退出登录")).toBeTruthy();
  });

  it("the message centre opens from its row and the back button returns", async () => {
    fakeAuth.signIn();
    await renderPanel({ messages: { unreadCount: 3 } });
    fireEvent.keyDown(screen.getByText("消息中心").closest("[role=button]")!, { key: " " });
    expect(document.querySelector(".user-panel-title")!.textContent).toBe("消息中心");
    fireEvent.click(screen.getByRole("button", { name: "返回我的" }));
    expect(document.querySelector(".user-panel-title")!.textContent).toBe("我的");
  });

  it("signed out outside the shell: only the sign-in form, and the footer starts with Tavelund and the update link", async () => {
    const { bus } = await renderPanel({ initialMessage: "请先登录。登录后可使用 AI 助手。" });
    expect(document.querySelector(".user-panel-body")!.children).toHaveLength(1);
    expect(screen.getByTestId("sign-in-message").textContent).toBe("请先登录。登录后可使用 AI 助手。");
    const footer = document.querySelector(".user-panel-footer")!;
    expect(footer.textContent).toBe("Tavelund·检查更新·用户协议·隐私政策·免责声明");
    const requests: unknown[] = [];
    bus.subscribe("updater.check-requested", (payload) => void requests.push(payload));
    fireEvent.click(screen.getByText("检查更新"));
    expect(requests).toEqual([{}]);
  });
});

describe("app version", () => {
  it("inside the shell it is asked once per mount and shown in the footer and the update row", async () => {
    platform.shell = true;
    const getVersion = vi.fn(() => Promise.resolve("1.8.6"));
    platform.getVersion = getVersion;
    const { rerender } = await renderPanel();
    await act(async () => {});
    expect(document.querySelector(".user-panel-footer .user-version-text")!.textContent).toBe("Tavelund v1.8.6");
    rerender(<></>);
    fakeAuth.signIn();
    await renderPanel({ tickerEnabled: true });
    await act(async () => {});
    expect(document.querySelector(".user-form-row .user-version-text")!.textContent).toBe("v1.8.6");
    expect(getVersion).toHaveBeenCalledTimes(2);
  });

  it("a failed request leaves the footer reading Tavelund", async () => {
    platform.shell = true;
    platform.getVersion = () => Promise.reject(new Error("no app plugin"));
    await renderPanel();
    await act(async () => {});
    expect(document.querySelector(".user-panel-footer .user-version-text")!.textContent).toBe("Tavelund");
  });
});

describe("Escape", () => {
  it.each([
    { name: "closes the panel and an open legal document", setup: () => fireEvent.click(screen.getByText("隐私政策")), closes: 1 },
    { name: "leaves the panel to the open support modal", overrides: { supportQrOpen: true }, closes: 0 },
    { name: "does nothing while a phone number must be bound", phone: true, closes: 0 },
  ])("$name", async ({ setup, overrides = {}, phone = false, closes }) => {
    fakeAuth.signIn({ needs_phone_binding: phone });
    const onClose = vi.fn();
    await renderPanel({ ...overrides, onClose });
    setup?.();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(closes);
  });
});
