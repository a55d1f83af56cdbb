import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus, EventBusProvider, type EventBus } from "../../shell/eventBus";
import { installFakeShell, type FakeShell } from "../../shell/testing/fakeShell";
import { UpdateToast } from "./UpdateToast";

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

const offer = (version: string, notes: string | null = null) => ({ version, currentVersion: "1.8.6", notes, pubDate: null });

describe("UpdateToast", () => {
  let shell: FakeShell;
  let bus: EventBus;
  let available: string[];

  // The view loads the plugin module on first use; have it loaded already so
  // that it resolves within the fake clock's turns.
  beforeAll(() => import("../plugins"));

  beforeEach(() => {
    vi.useFakeTimers();
    shell = installFakeShell();
    bus = createEventBus();
    available = [];
    bus.subscribe("updater.update-available", (p) => void available.push(p.version));
  });
  afterEach(() => {
    cleanup();
    shell.uninstall();
    vi.useRealTimers();
  });

  const mount = (autoUpdate = false) =>
    render(
      <EventBusProvider bus={bus}>
        <UpdateToast autoUpdate={autoUpdate} />
      </EventBusProvider>,
    );
  const step = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const requestCheck = () => act(async () => bus.publish("updater.check-requested", {}));

  it.each([
    ["finds nothing", () => null],
    [
      "fails",
      () => {
        throw "network error";
      },
    ],
  ])("a silent check that %s shows nothing at all", async (_, answer) => {
    shell.on("plugin:updater|check", answer);
    mount();
    await step(14999);
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(0);
    await step(1);
    await step(0);
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);
    expect(document.querySelector(".app-toast, .update-toast")).toBeNull();
  });

  it("a manual check without an update says so for 4 s, then leaves through its exit animation", async () => {
    const check = deferred<null>();
    shell.on("plugin:updater|check", () => check.promise);
    mount();
    await requestCheck();
    expect(screen.getByRole("status").textContent).toBe("正在检查更新…");
    await act(async () => check.resolve(null));
    expect(screen.getByRole("status").textContent).toBe("已是最新版本");
    await step(4000);
    expect(screen.getByRole("status").className).toBe("app-toast is-exiting");
    await step(120);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("a failed manual check shows the one failure text", async () => {
    shell.on("plugin:updater|check", () => {
      throw "invalid signature";
    });
    mount();
    await requestCheck();
    expect(screen.getByRole("status").textContent).toBe("检查更新失败,请稍后重试");
  });

  it("offers an update with its notes and waits for the click when automatic updates are off", async () => {
    shell.on("plugin:updater|check", () => offer("1.9.0", " 修复行情刷新 "));
    shell.on("plugin:updater|download_and_install", () => ({ version: "1.9.0" }));
    mount(false);
    await step(15000);
    await step(0);
    const card = screen.getByRole("status");
    expect(card.className).toBe("update-toast");
    expect(card.querySelector("strong")?.textContent).toBe("发现新版本 v1.9.0");
    expect(card.querySelector(".update-notes")?.textContent).toBe("修复行情刷新");
    expect(available).toEqual(["1.9.0"]);
    await step(1000);
    expect(shell.callsOf("plugin:updater|download_and_install")).toHaveLength(0);
    fireEvent.click(screen.getByText("稍后"));
    await step(120);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("installs by itself when automatic updates are on and names the version actually installed", async () => {
    const checks = [offer("1.9.0"), offer("1.9.1")];
    shell.on("plugin:updater|check", () => checks.shift() ?? null);
    const done = deferred<{ version: string }>();
    shell.on("plugin:updater|download_and_install", (args) => {
      shell.dispatch(args.channel as string, { event: "Started", data: { contentLength: 1000 } });
      shell.dispatch(args.channel as string, { event: "Progress", data: { chunkLength: 333 } });
      shell.dispatch(args.channel as string, { event: "Progress", data: { chunkLength: 5000 } });
      return done.promise;
    });
    mount(true);
    await requestCheck();
    await step(20);
    expect(screen.getByRole("status").querySelector("strong")?.textContent).toBe("正在下载 v1.9.1");
    expect(document.querySelector(".update-progress-text")?.textContent).toBe("100%");
    expect((document.querySelector(".update-progress-bar") as HTMLElement).style.width).toBe("100%");

    // A check requested during the installation starts nothing.
    await requestCheck();
    expect(shell.callsOf("plugin:updater|download_and_install")).toHaveLength(1);
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(2);

    await act(async () => done.resolve({ version: "1.9.1" }));
    expect(screen.getByRole("status").querySelector("strong")?.textContent).toBe("v1.9.1 已安装");
    expect(screen.getByRole("status").querySelector(".update-notes")?.textContent).toBe("重启应用即可生效");
    fireEvent.click(screen.getByText("立即重启"));
    await step(0);
    expect(shell.callsOf("plugin:process|restart")).toHaveLength(1);
  });

  it("a failed installation after a manual check shows the failure text", async () => {
    shell.on("plugin:updater|check", () => offer("1.9.0"));
    shell.on("plugin:updater|download_and_install", () => {
      throw "the update download is too large";
    });
    mount(false);
    await requestCheck();
    fireEvent.click(screen.getByText("立即更新"));
    await step(10);
    expect(screen.getByRole("status").textContent).toBe("检查更新失败,请稍后重试");
  });
});
