import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EventBus } from "../shell/eventBus";
import { advance, renderApp as renderWithProviders, useAppFakeTimers } from "./testing/renderApp";
import { fakeAuth, fakeWatchlist, row, tracked, trackedNames, trayCalls } from "./testing/fakeViews";
import { setupUser } from "../shell/testing/user";
import { parseAssetId, parseLegacyStockCode } from "../market/assets";
import { quoteOf } from "../market/testSupport";
import { writeTtlCache } from "../market/ttlCache";

vi.mock("./views", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./views")>();
  const { viewOverrides } = await import("./testing/fakeViews");
  return { ...actual, ...viewOverrides };
});

let bus: EventBus;

async function renderApp(options?: { alerts?: boolean }) {
  const utils = await renderWithProviders(options);
  bus = utils.bus;
  return utils;
}

function rail(label: string) {
  return screen.getByRole("button", { name: label });
}

function viewShell() {
  return document.querySelector(".app-view-shell")!;
}

/** Lets tab transitions and layer animations finish. */
function settle() {
  advance(400);
}

beforeEach(() => {
  useAppFakeTimers();
  localStorage.clear();
  fakeAuth.reset();
  fakeWatchlist.rows = [row("600519", "贵州茅台"), row("000001", "平安银行")];
  fakeWatchlist.loading = false;
  fakeWatchlist.usingMock = false;
  tracked.length = 0;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("sign-in gate", () => {
  type Entry = { source: string; message: string; trigger: () => void; authLoading?: boolean };
  const entries: Entry[] = [
    { source: "nav_ai", message: "请先登录。登录后可使用 AI 助手。", trigger: () => fireEvent.click(rail("AI 助手")) },
    { source: "nav_alerts", message: "请先登录。登录后可设置价格提醒。", trigger: () => fireEvent.click(rail("预警")) },
    {
      source: "opacity_lock",
      message: "请先登录。登录后可调整窗口透明度。",
      trigger: () => fireEvent.click(screen.getByTitle("窗口透明度 100%")),
    },
    { source: "search", message: "请先登录。登录后可搜索并添加自选。", trigger: () => fireEvent.click(screen.getByText("搜索")) },
    { source: "skin", message: "请先登录。登录后可切换皮肤。", trigger: () => fireEvent.click(screen.getByTitle("皮肤")) },
    {
      source: "index_detail",
      message: "请先登录。登录后可查看大盘详情。",
      trigger: () => fireEvent.click(screen.getByText("创业板指")),
    },
    {
      source: "stock_detail",
      message: "请先登录。登录后可查看股票详情与K线。",
      authLoading: true,
      trigger: () => fireEvent.click(screen.getByText("贵州茅台")),
    },
    {
      source: "context_menu_ai",
      message: "请先登录。登录后可使用 AI 助手。",
      authLoading: true,
      trigger: () => {
        fireEvent.contextMenu(screen.getByText("贵州茅台"));
        fireEvent.click(screen.getByText("AI 问股"));
      },
    },
  ];

  it.each(entries)("$source sends a signed-out user to the user tab with its message", async (entry) => {
    if (entry.authLoading) fakeAuth.setLoading(true);
    await renderApp();
    tracked.length = 0;
    entry.trigger();
    if (entry.authLoading) fakeAuth.setLoading(false);
    settle();
    expect(screen.getByTestId("sign-in-message").textContent).toBe(entry.message);
    expect(tracked).toEqual([
      ["tab_change", { from: "market", to: "user" }],
      ["page_view", { page: "user", source: entry.source }],
      ["settings_open", { source: entry.source }],
    ]);
    expect(document.querySelector(".stock-detail, .search-panel, .skin-picker, .nav-opacity-panel")).toBeNull();
  });

  it("ai_panel: the AI panel's own sign-in request opens the user tab with its message", async () => {
    fakeAuth.signIn();
    await renderApp();
    fireEvent.click(rail("AI 助手"));
    settle();
    act(() => fakeAuth.signOut());
    tracked.length = 0;
    fireEvent.click(screen.getByText("AI 登录"));
    settle();
    expect(screen.getByTestId("sign-in-message").textContent).toBe("请先登录。登录后可使用 AI 助手。");
    expect(tracked).toEqual([
      ["tab_change", { from: "ai", to: "user" }],
      ["page_view", { page: "user", source: "ai_panel" }],
      ["settings_open", { source: "ai_panel" }],
    ]);
  });

  it("a signed-out market tab shows the sign-in prompt, an idle index strip and goes to the user tab without a message", async () => {
    await renderApp();
    expect(tracked).toEqual([["page_view", { page: "market", source: undefined }]]);
    expect(document.querySelector("[data-watchlist-row]")).toBeNull();
    expect(document.querySelector(".status-bar")!.getAttribute("data-enabled")).toBe("false");
    fireEvent.click(screen.getByText("登录 / 注册"));
    settle();
    expect(screen.getByTestId("sign-in-message").textContent).toBe("");
    expect(tracked.at(-1)).toEqual(["settings_open", { source: "market_empty" }]);
  });

  it("signed out, the window is fully opaque whatever is stored, and the menu bar gets no rows", async () => {
    localStorage.setItem("tavelund_settings", JSON.stringify({ version: 4, opacity: 50, tickerEnabled: true, tickerIntervalSec: 5 }));
    trayCalls.length = 0;
    await renderApp();
    expect(screen.getByTitle("窗口透明度 100%")).toBeTruthy();
    expect(document.documentElement.style.getPropertyValue("--app-opacity")).toBe("1");
    expect(trayCalls.at(-1)).toEqual({ rows: 0, enabled: true, intervalMs: 5000 });
    act(() => fakeAuth.signIn());
    expect(screen.getByTitle("窗口透明度 50%")).toBeTruthy();
    expect(document.documentElement.style.getPropertyValue("--app-opacity")).toBe("0.5");
    expect(trayCalls.at(-1)).toEqual({ rows: 2, enabled: true, intervalMs: 5000 });
    expect(JSON.parse(localStorage.getItem("tavelund_settings")!).opacity).toBe(50);
  });

  it("signed in, the gated actions run: rows open the detail, indices open it in the market of their code", async () => {
    fakeAuth.signIn();
    await renderApp();
    fireEvent.click(screen.getByText("贵州茅台"));
    settle();
    expect(screen.getByTestId("stock-detail").textContent).toContain("贵州茅台");
    expect(screen.getByTestId("stock-detail").dataset.index).toBe("no");
    expect(tracked).toContainEqual(["stock_detail_open", { code: "600519", market: "sh", source: "watchlist" }]);

    // The detail shows the strip entry's price over the index's own quote (the strip's persisted copy),
    // never a close worked back from a rounded percentage; an index without a copy shows the entry's
    // price and no close.
    for (const [id, preClose] of [
      ["sz:399006", 1980.25],
      ["sh:000688", 1010.5],
    ] as const) {
      const key = parseAssetId(id)!;
      const asset = parseLegacyStockCode(key.symbol, key.market as "sh" | "sz")!;
      writeTtlCache(`cache:quote:${id}`, quoteOf(asset, { price: 2000, preClose, quoteTime: "2026-03-02T07:00:00.000Z" }), 86_400_000);
    }
    const expected: Array<[string, string, string, string]> = [
      ["创业板指", "sz", "1980.25", "2000.00"],
      ["科创50", "sh", "1010.5", "1000.00"],
      ["北证50", "bj", "NaN", "1200.00"],
    ];
    for (const [name, market, prevClose, price] of expected) {
      fireEvent.click(screen.getByText(name));
      settle();
      const detail = screen.getByTestId("stock-detail");
      expect([detail.dataset.market, detail.dataset.prevClose, detail.dataset.index, detail.dataset.price]).toEqual([
        market,
        prevClose,
        "yes",
        price,
      ]);
    }
  });
});

describe("quotes that could not be fetched", () => {
  const unquoted = (code: string, name: string) => row(code, name, { quoteCachedAt: undefined, price: 1688, changePercent: 0 });
  const notice = () => document.querySelector(".quotes-unavailable")?.textContent ?? null;
  const staleDot = () => document.querySelector(".status-bar")!.getAttribute("data-stale");

  it.each([
    ["no row has taken a quote", [unquoted("600519", "贵州茅台"), unquoted("688981", "中芯国际")], "行情获取失败，暂无报价", "false"],
    ["one row has", [row("600519", "贵州茅台"), unquoted("688981", "中芯国际")], "行情获取失败，暂无报价", "true"],
    ["every row has", [row("600519", "贵州茅台"), row("688981", "中芯国际")], null, "true"],
  ])("after a failed refresh when %s: the list says so in words, and the stale dot marks only cached quotes", async (_case, rows, text, dot) => {
    fakeAuth.signIn();
    fakeWatchlist.rows = rows;
    fakeWatchlist.usingMock = true;
    await renderApp();
    expect(notice()).toBe(text);
    expect(staleDot()).toBe(dot);
    const unquotedRow = document.querySelector('[data-watchlist-row="sh:688981"]');
    if (text !== null) expect(unquotedRow!.querySelector(".stock-price")!.textContent).toBe("--");
    // Nor does the alert form take the placeholder for the current price.
    fireEvent.contextMenu(screen.getByText("中芯国际"));
    fireEvent.click(screen.getByText("价格提醒"));
    const form = screen.getByTestId("alert-form").dataset;
    expect([form.currentPrice, form.currentChange, form.prevClose]).toEqual(text === null ? ["10", "5.26", "9.5"] : ["null", "null", "null"]);
  });
});

describe("tabs", () => {
  it("two clicks 50 ms apart show only the second tab, 80 ms after it, idle 120 ms later", async () => {
    fakeAuth.signIn();
    await renderApp();
    fireEvent.click(rail("AI 助手"));
    expect(viewShell().className).toContain("app-view-exiting");
    advance(50);
    fireEvent.click(rail("预警"));
    advance(79);
    expect(screen.queryByTestId("ai-panel")).toBeNull();
    expect(screen.queryByLabelText("价格预警")).toBeNull();
    advance(1);
    expect(screen.getByLabelText("价格预警")).toBeTruthy();
    expect(viewShell().className).toContain("app-view-entering");
    advance(119);
    expect(viewShell().className).toContain("app-view-entering");
    advance(1);
    expect(viewShell().className).toContain("app-view-idle");
    expect(screen.queryByTestId("ai-panel")).toBeNull();
    expect(rail("预警").getAttribute("aria-current")).toBe("page");
  });

  it("clicking the current tab sends nothing and closes nothing", async () => {
    fakeAuth.signIn();
    await renderApp();
    const user = setupUser();
    await user.click(screen.getByText("搜索"));
    settle();
    tracked.length = 0;
    await user.click(rail("行情"));
    settle();
    expect(tracked).toEqual([]);
    expect(document.querySelector(".search-panel")).not.toBeNull();
  });

  it("the alerts tab does nothing while its flag is off", async () => {
    fakeAuth.signIn();
    await renderApp({ alerts: false });
    expect(screen.queryByRole("button", { name: "预警" })).toBeNull();
    expect(screen.getAllByRole("button", { name: /行情|AI 助手|我的/ })).toHaveLength(3);
  });

  it("a user who must bind a phone number is returned to the user tab and cannot close it", async () => {
    fakeAuth.signIn({ needs_phone_binding: true });
    await renderApp();
    advance(1);
    settle();
    expect(rail("我的").getAttribute("aria-current")).toBe("page");
    fireEvent.click(rail("行情"));
    settle();
    expect(rail("我的").getAttribute("aria-current")).toBe("page");
    fireEvent.keyDown(window, { key: "Escape" });
    settle();
    expect(rail("我的").getAttribute("aria-current")).toBe("page");
    expect(tracked.filter(([name]) => name === "page_view").at(-1)).toEqual([
      "page_view",
      { page: "user", source: "phone_binding_required" },
    ]);
  });
});

describe("session changes", () => {
  it("a superseded session closes the detail and search, shows the user tab at once and the toast for 3 s", async () => {
    fakeAuth.signIn();
    await renderApp();
    fireEvent.click(screen.getByText("贵州茅台"));
    fireEvent.click(screen.getByText("搜索"));
    settle();
    expect(document.querySelector(".search-panel")).not.toBeNull();
    tracked.length = 0;
    act(() => fakeAuth.emit("SESSION_SUPERSEDED"));
    expect(viewShell().className).toContain("app-view-idle");
    expect(document.querySelector(".user-panel")).not.toBeNull();
    expect(trackedNames()).not.toContain("tab_change");
    advance(200);
    expect(document.querySelector(".stock-detail, .search-panel")).toBeNull();
    expect(document.querySelector(".app-toast")!.textContent).toBe("你的账号已在其他设备登录");
    advance(2700);
    expect(document.querySelector(".motion-layer-toast.is-exiting")).toBeNull();
    advance(100);
    expect(document.querySelector(".motion-layer-toast.is-exiting")).not.toBeNull();
  });

  it("signing out closes the detail but leaves the search panel open", async () => {
    fakeAuth.signIn();
    await renderApp();
    fireEvent.click(screen.getByText("贵州茅台"));
    settle();
    fireEvent.click(screen.getByText("搜索"));
    settle();
    act(() => fakeAuth.signOut());
    settle();
    expect(document.querySelector(".stock-detail")).toBeNull();
    expect(document.querySelector(".search-panel")).not.toBeNull();
  });
});

describe("preferences and window", () => {
  it("moving the opacity slider for 2 s reports one opacity_change 400 ms after the last move", async () => {
    fakeAuth.signIn();
    await renderApp();
    fireEvent.click(screen.getByTitle(/^窗口透明度/));
    const slider = screen.getByLabelText("窗口透明度");
    for (let step = 0; step < 20; step++) {
      fireEvent.change(slider, { target: { value: String(95 - (step % 10) * 5) } });
      advance(100);
    }
    fireEvent.change(slider, { target: { value: "55" } });
    advance(399);
    expect(trackedNames()).not.toContain("opacity_change");
    advance(1);
    expect(tracked.filter(([name]) => name === "opacity_change")).toEqual([["opacity_change", { value: 55 }]]);
    expect(screen.getByTitle("窗口透明度 55%")).toBeTruthy();
  });

  it("keeps no-motion on the app element until 140 ms after the last resize", async () => {
    await renderApp();
    const app = document.querySelector(".app")!;
    for (let i = 0; i < 5; i++) {
      act(() => void window.dispatchEvent(new Event("resize")));
      advance(100);
    }
    expect(app.classList.contains("no-motion")).toBe(true);
    advance(39);
    expect(app.classList.contains("no-motion")).toBe(true);
    advance(1);
    expect(app.classList.contains("no-motion")).toBe(false);
  });

  it("the user panel's check for updates publishes the request and returns to the market tab", async () => {
    await renderApp();
    const requests: unknown[] = [];
    bus.subscribe("updater.check-requested", (payload) => void requests.push(payload));
    fireEvent.click(rail("我的"));
    settle();
    fireEvent.click(screen.getByText("检查更新"));
    settle();
    expect(requests).toEqual([{}]);
    expect(rail("行情").getAttribute("aria-current")).toBe("page");
    expect(tracked.at(-1)).toEqual(["page_view", { page: "market", source: "user_panel_close" }]);
  });
});

describe("start-up marks", () => {
  it.each([
    { name: "signed out", signedIn: false, marks: ["tavelund:first-market-content:sign-in"], lines: [] },
    {
      name: "signed in with rows",
      signedIn: true,
      marks: ["tavelund:first-market-content:rows", "tavelund:first-watchlist-rows"],
      lines: [["[app] first watchlist rows painted"]],
    },
  ])("$name: marks the frame that paints the first market content", async ({ signedIn, marks, lines }) => {
    performance.clearMarks();
    const console = vi.spyOn(globalThis.console, "info");
    if (signedIn) fakeAuth.signIn();
    await renderApp();
    expect(performance.getEntriesByType("mark")).toHaveLength(0);
    advance(20);
    expect(performance.getEntriesByType("mark").map((m) => m.name)).toEqual(marks);
    expect(document.querySelectorAll("[data-watchlist-row]")).toHaveLength(signedIn ? 2 : 0);
    // A plain launch is timed from outside by this one line, written once.
    advance(3000);
    expect(console.mock.calls.filter(([text]) => String(text).includes("watchlist rows"))).toEqual(lines);
  });
});

describe("toasts", () => {
  it("a triggered alert shows its toast for 4 s; an earlier short toast's timer still clears it", async () => {
    fakeAuth.signIn();
    await renderApp();
    act(() => bus.publish("alert.triggered", { code: "600519", condition: "above", target_price: 10, actualPrice: 9.999 }));
    advance(20);
    expect(document.querySelector(".app-toast")!.textContent).toBe("提醒触发：600519 涨到 10（现价 10.00）");
    advance(3980);
    expect(document.querySelector(".motion-layer-toast.is-exiting")).not.toBeNull();
  });
});
