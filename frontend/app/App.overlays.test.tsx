import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { advance, flush, renderApp, useAppFakeTimers } from "./testing/renderApp";
import { fakeAlerts, fakeAuth, fakeWatchlist, row, SEARCH_RESULT, tracked } from "./testing/fakeViews";
import { setupUser } from "../shell/testing/user";

vi.mock("./views", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./views")>();
  const { viewOverrides } = await import("./testing/fakeViews");
  return { ...actual, ...viewOverrides };
});

const rail = (label: string) => screen.getByRole("button", { name: label });

/** An overlay mounts on the next frame; its outside-press listener starts 50 ms later. */
function settle() {
  advance(20);
  advance(60);
}

beforeEach(() => {
  useAppFakeTimers();
  localStorage.clear();
  fakeAuth.reset();
  fakeAlerts.reset();
  fakeWatchlist.rows = [row("600519", "贵州茅台")];
  fakeWatchlist.added = [];
  fakeWatchlist.pinned = [];
  tracked.length = 0;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("overlays", () => {
  it("ask AI from the context menu hands the question to the AI panel", async () => {
    fakeAuth.signIn();
    await renderApp();
    fireEvent.contextMenu(screen.getByText("贵州茅台"), { clientX: 40, clientY: 60 });
    fireEvent.click(screen.getByText("AI 问股"));
    advance(300);
    expect(screen.getByTestId("ai-panel").dataset.prefill).toBe("贵州茅台(600519) 最近表现如何?");
    expect(tracked).toContainEqual(["page_view", { page: "ai", source: "context_menu" }]);
  });

  it("the AI panel's add action goes to the market tab and opens search 90 ms later", async () => {
    fakeAuth.signIn();
    await renderApp();
    fireEvent.click(rail("AI 助手"));
    advance(300);
    tracked.length = 0;
    fireEvent.click(screen.getByText("去添加"));
    advance(89);
    expect(tracked.map(([name]) => name)).toEqual(["tab_change", "page_view"]);
    advance(1);
    expect(tracked.slice(2)).toEqual([
      ["search_open", { source: "ai_empty_state" }],
      ["page_view", { page: "search", source: undefined }],
    ]);
    advance(20);
    expect(document.querySelector(".search-panel")).not.toBeNull();
  });

  it("adding from search adds the stock and tells the snapshot sync for a signed-in user", async () => {
    fakeAuth.signIn();
    await renderApp();
    fireEvent.click(screen.getByText("搜索"));
    advance(20);
    expect(tracked.slice(-2)).toEqual([
      ["search_open", { source: "navbar" }],
      ["page_view", { page: "search", source: undefined }],
    ]);
    fireEvent.click(screen.getByText("添加宁德时代"));
    expect(fakeWatchlist.added).toEqual([SEARCH_RESULT]);
    expect(fakeAlerts.markUserAdded).toHaveBeenCalledWith("300750");
  });

  it("the skin picker reports a change of skin and the market view takes it", async () => {
    fakeAuth.signIn();
    await renderApp();
    const user = setupUser();
    await user.click(screen.getByTitle("皮肤"));
    advance(20);
    await user.click(screen.getByRole("button", { name: "默认列表" }));
    expect(tracked.map(([name]) => name)).not.toContain("skin_switch");
    // A choice closes the picker; it is opened again for the next one.
    advance(300);
    await user.click(screen.getByTitle("皮肤"));
    advance(20);
    await user.click(screen.getByRole("button", { name: "记事本" }));
    expect(tracked.at(-1)).toEqual(["skin_switch", { from: "default", to: "notebook" }]);
    expect(document.querySelector(".market-view")!.className).toBe("market-view skin-notebook");
  });

  it("whole presses: the skin button toggles its picker, and one popover at a time", async () => {
    fakeAuth.signIn();
    await renderApp();
    const user = setupUser();
    const skinButton = screen.getByTitle("皮肤");
    const opacityButton = screen.getByTitle("窗口透明度 100%");
    const picker = () => document.querySelector(".motion-layer-popover:not(.is-exiting) .skin-picker");
    const opacityPanel = () => document.querySelector(".nav-opacity-panel");
    await user.click(skinButton);
    settle();
    expect(picker()).not.toBeNull();
    await user.click(skinButton);
    advance(200);
    expect(picker()).toBeNull();

    // Opening one popover closes the other, in both orders.
    await user.click(opacityButton);
    settle();
    expect(opacityPanel()).not.toBeNull();
    await user.click(skinButton);
    settle();
    expect(picker()).not.toBeNull();
    expect(opacityPanel()).toBeNull();
    await user.click(opacityButton);
    advance(200);
    expect(picker()).toBeNull();
    expect(opacityPanel()).not.toBeNull();
    await user.click(screen.getByLabelText("窗口透明度"));
    expect(opacityPanel()).not.toBeNull();
    await user.click(document.querySelector(".market-view")!);
    expect(opacityPanel()).toBeNull();

    // The row's menu too gives way to the skin button.
    fireEvent.contextMenu(screen.getByText("贵州茅台"), { clientX: 40, clientY: 60 });
    settle();
    expect(document.querySelector(".context-menu")).not.toBeNull();
    await user.click(skinButton);
    settle();
    expect(document.querySelector(".context-menu")).toBeNull();
    expect(picker()).not.toBeNull();

    // A press on one of the picker's choices chooses it and closes the picker;
    // one elsewhere closes it too.
    await user.click(screen.getByRole("button", { name: "记事本" }));
    advance(200);
    expect(picker()).toBeNull();
    expect(tracked.at(-1)).toEqual(["skin_switch", { from: "default", to: "notebook" }]);
    await user.click(skinButton);
    settle();
    await user.click(document.querySelector(".market-view")!);
    advance(200);
    expect(picker()).toBeNull();
  });

  it("whole presses on the context menu: an item runs once and closes it, a press outside closes it", async () => {
    fakeAuth.signIn();
    await renderApp();
    const user = setupUser();
    fireEvent.contextMenu(screen.getByText("贵州茅台"), { clientX: 40, clientY: 60 });
    settle();
    await user.click(screen.getByText("置顶"));
    expect(fakeWatchlist.pinned).toEqual(["sh:600519"]);
    expect(document.querySelector(".context-menu")).toBeNull();
    fireEvent.contextMenu(screen.getByText("贵州茅台"), { clientX: 40, clientY: 60 });
    settle();
    await user.click(document.querySelector(".context-menu-backdrop")!);
    expect(document.querySelector(".context-menu")).toBeNull();
  });

  it("an alert created from the context menu is tracked and confirmed for 2.5 s", async () => {
    fakeAuth.signIn();
    await renderApp();
    fireEvent.contextMenu(screen.getByText("贵州茅台"));
    fireEvent.click(screen.getByText("价格提醒"));
    fireEvent.click(screen.getByText("创建提醒"));
    await flush();
    expect(fakeAlerts.create).toHaveBeenCalledWith({ code: "600519", condition: "above", target_price: 1800, note: "" });
    expect(tracked.at(-1)).toEqual(["alert_create", { code: "600519", market: "sh", direction: "above", source: "context_menu" }]);
    advance(20);
    expect(document.querySelector(".app-toast")!.textContent).toBe("提醒已创建：贵州茅台 涨到 1800");
    advance(2480);
    expect(document.querySelector(".motion-layer-toast.is-exiting")).not.toBeNull();
  });

  it("the context menu offers price alerts only with the flag on", async () => {
    fakeAuth.signIn();
    await renderApp({ alerts: false });
    fireEvent.contextMenu(screen.getByText("贵州茅台"));
    // Shown, but disabled and marked as coming soon.
    expect(screen.getByText("价格提醒").closest("button")!.disabled).toBe(true);
    expect(screen.getByText("即将开放")).toBeTruthy();
  });
});

describe("price-alert service and AI facts", () => {
  it("starts for the signed-in user with the flag on and stops on sign-out; a failure is only a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fakeAuth.signIn();
    fakeAlerts.service.start.mockRejectedValueOnce(new Error("rules unavailable"));
    await renderApp();
    await flush();
    expect(fakeAlerts.service.start).toHaveBeenCalledWith("u1");
    expect(warn).toHaveBeenCalledWith("[app] AlertService start/stop 失败", expect.any(Error));
    act(() => fakeAuth.signOut());
    await flush();
    expect(fakeAlerts.service.stop).toHaveBeenCalled();
  });

  it("forwards triggered batches of the signed-in user only, and drains the outbox every 30 s", async () => {
    fakeAuth.signIn();
    const { bus } = await renderApp();
    await flush();
    expect(fakeAlerts.drain).toHaveBeenCalledTimes(1);
    const mine = { userId: "u1", eventKey: "r1@t", items: [] };
    act(() => {
      bus.publish("alert.triggered-batch", { userId: "someone-else", eventKey: "x", items: [] });
      bus.publish("alert.triggered-batch", mine);
    });
    await flush();
    expect(fakeAlerts.enqueue.mock.calls.map(([payload]) => payload)).toEqual([mine]);
    advance(30_000);
    await flush();
    expect(fakeAlerts.drain).toHaveBeenCalledTimes(2);
    act(() => void window.dispatchEvent(new Event("online")));
    await flush();
    expect(fakeAlerts.drain).toHaveBeenCalledTimes(3);
  });

  it("the update announcement puts the dot on the user item", async () => {
    const { bus } = await renderApp();
    expect(screen.queryByLabelText("有未读消息或新版本")).toBeNull();
    act(() => bus.publish("updater.update-available", { version: "1.9.0" }));
    expect(screen.getByLabelText("有未读消息或新版本")).toBeTruthy();
  });
});
