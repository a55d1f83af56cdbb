import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { normalizeAlertRule } from "./alertApi";
import { AlertsPanel, formatAlertPrice, formatTriggerTime, type AlertRulesState, type AlertStockRow } from "./AlertsPanel";
import { ruleRecord } from "./testing/fakeAccount";
import { setupUser } from "../shell/testing/user";

afterEach(cleanup);

beforeAll(() => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

function row(code: string, name: string, price: number): AlertStockRow {
  return { code, name, price, changePercent: 1, prevClose: price / 1.01, quoteCachedAt: "2026-03-02T08:00:00.000Z" };
}

function state(overrides: Partial<AlertRulesState> = {}): AlertRulesState {
  return {
    rules: [],
    loading: false,
    error: null,
    userId: "u1",
    refresh: vi.fn(async () => {}),
    create: vi.fn(async () => normalizeAlertRule(ruleRecord())),
    update: vi.fn(async () => normalizeAlertRule(ruleRecord())),
    remove: vi.fn(async () => true),
    reEnable: vi.fn(async () => normalizeAlertRule(ruleRecord())),
    ...overrides,
  };
}

const rules = [
  normalizeAlertRule(ruleRecord({ id: "r1", code: "600519", status: "enabled" })),
  normalizeAlertRule(ruleRecord({ id: "r2", code: "000001", status: "triggered", triggered_at: "2024-05-06T02:05:00Z" })),
  normalizeAlertRule(ruleRecord({ id: "r3", code: "300750", condition: "cross", status: "disabled" })),
  normalizeAlertRule(ruleRecord({ id: "r4", code: "600036", status: "enabled" })),
];

describe("AlertsPanel", () => {
  it("matches rules to watchlist rows by code and offers only the actions each state allows", () => {
    const alertRules = state({ rules });
    const stocks = [row("600519", "贵州茅台", 1688), row("300750", "宁德时代", 200), row("600036", "招商银行", 0)];
    render(<AlertsPanel alertRules={alertRules} stocks={stocks} />);
    expect(screen.getByRole("heading").textContent).toBe("价格预警 · 4");

    const moutai = screen.getByRole("group", { name: "贵州茅台提醒操作" });
    expect(within(moutai).getAllByRole("button").map((b) => b.textContent)).toEqual(["停用", "编辑", "删除"]);
    fireEvent.click(within(moutai).getByRole("button", { name: "停用贵州茅台提醒" }));
    expect(alertRules.update).toHaveBeenCalledWith("r1", { status: "disabled" });

    // Removed from the watchlist: still re-enabled or deleted, never edited.
    const orphan = screen.getByRole("group", { name: "000001（已移出自选）提醒操作" });
    expect(within(orphan).getAllByRole("button").map((b) => b.textContent)).toEqual(["重启", "删除"]);
    fireEvent.click(within(orphan).getByRole("button", { name: "重新启用000001（已移出自选）提醒" }));
    expect(alertRules.reEnable).toHaveBeenCalledWith("r2");
    expect(screen.getByText("已移出自选").closest("li")!.className).toBe("alerts-item alerts-item-triggered alerts-item-orphaned");

    const unsupported = screen.getByRole("group", { name: "宁德时代提醒操作" });
    expect(within(unsupported).getAllByRole("button").map((b) => b.textContent)).toEqual(["启用", "删除"]);
    expect(unsupported.closest("li")!.textContent).toContain("暂不支持");

    // A row still loading its quote makes its rule uneditable.
    const loadingRow = screen.getByRole("group", { name: "招商银行提醒操作" });
    expect(within(loadingRow).queryByRole("button", { name: /编辑/ })).toBeNull();
  });

  it("edits a rule in the form and returns focus to its edit button", async () => {
    const alertRules = state({ rules: [rules[0]] });
    render(<AlertsPanel alertRules={alertRules} stocks={[row("600519", "贵州茅台", 10)]} />);
    const edit = screen.getByRole("button", { name: "编辑贵州茅台提醒" });
    fireEvent.click(edit);
    const input = screen.getByPlaceholderText("输入价格，或 -5% / +5%");
    fireEvent.change(input, { target: { value: "9" } });
    vi.spyOn(globalThis, "requestAnimationFrame").mockImplementation((cb) => {
      cb(0);
      return 0;
    });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "保存 · 跌到 9.00" }));
    });
    expect(alertRules.update).toHaveBeenCalledWith("r1", { target_price: 9, condition: "below", note: null });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(edit);
  });

  it("shows the body and banner by case", () => {
    const cases: Array<[Partial<AlertRulesState>, string]> = [
      [{ userId: null }, "请先登录后使用价格提醒"],
      [{ loading: true }, "加载中…"],
      [{ error: "网络连接失败" }, "暂时无法加载提醒，请检查网络后重试。"],
      [{}, "还没有价格提醒"],
    ];
    for (const [overrides, text] of cases) {
      const view = render(<AlertsPanel alertRules={state(overrides)} stocks={[]} />);
      expect(view.container.querySelector(".alerts-body")!.textContent).toContain(text);
      view.unmount();
    }

    const refresh = vi.fn(async () => {});
    render(<AlertsPanel alertRules={state({ rules: [rules[0]], error: "提醒更新失败，请稍后重试", refresh })} stocks={[]} />);
    expect(screen.getByRole("alert").textContent).toContain("操作失败：提醒更新失败，请稍后重试");
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    expect(refresh).toHaveBeenCalled();
  });

  it("the picker offers live watchlist rows and creates an alert for the chosen one", async () => {
    const user = setupUser();
    const alertRules = state();
    const { rerender } = render(<AlertsPanel alertRules={alertRules} stocks={[]} />);
    const toggle = () => document.querySelector(".alerts-picker-toggle") as HTMLButtonElement;
    expect(toggle().disabled).toBe(true);
    expect(toggle().textContent).toContain("暂无自选可添加");

    // A row that never took a quote holds a placeholder price, which is no current price.
    const placeholder = { ...row("688981", "中芯国际", 45.5), quoteCachedAt: undefined };
    rerender(<AlertsPanel alertRules={alertRules} stocks={[row("600519", "贵州茅台", 10), row("600036", "招商银行", 0), placeholder]} />);
    await user.click(toggle());
    expect(screen.getByText("选择自选股 3 只")).toBeTruthy();
    expect((screen.getByRole("button", { name: "招商银行行情加载中" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "中芯国际行情加载中" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByText("选择自选股 3 只")).toBeNull();

    await user.click(toggle());
    await user.click(screen.getByRole("button", { name: "为贵州茅台设置提醒" }));
    fireEvent.click(screen.getByRole("button", { name: "+5%" }));
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(globalThis, "requestAnimationFrame").mockImplementation((cb) => (frames.push(cb), 0));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "保存 · 涨到 10.50" }));
    });
    expect(alertRules.create).toHaveBeenCalledWith({ code: "600519", target_price: 10.5, condition: "above", note: null });
    // The toggle is back with the closing render; the next frame focuses it.
    act(() => frames.forEach((frame) => frame(0)));
    expect(document.activeElement).toBe(toggle());
  });

  it("formats prices and trigger times", () => {
    expect([formatAlertPrice(10), formatAlertPrice(12345.67891), formatAlertPrice(Number.NaN)]).toEqual(["10.00", "12345.6789", "—"]);
    const local = new Date(2024, 4, 6, 9, 5);
    expect(formatTriggerTime(local.toISOString())).toBe("05-06 09:05");
    expect(formatTriggerTime("garbage")).toBe("");
    expect(formatTriggerTime(null)).toBe("");
  });
});
