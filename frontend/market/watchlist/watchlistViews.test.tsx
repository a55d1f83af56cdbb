import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FeatureFlagRegistryContext, type FeatureFlagRegistry } from "../../shell/featureFlags";
import { setupUser } from "../../shell/testing/user";
import { ashare, installStorage, type MemoryStorage } from "../testSupport";
import { makeRow, withRowFields, type WatchlistStock } from "../watchlist";
import { CodeConsoleSkin } from "./CodeConsoleSkin";
import { NotebookSkin } from "./NotebookSkin";
import { NOTEBOOK_DEFAULT_TEXT, NOTEBOOK_TEXT_KEY } from "./notebookText";
import { rowHandlers } from "./rowEvents";
import { edgeScrollStep, insideBoth, passesDragThreshold, reorderTargetIndex, rowSpanOf, shiftOf } from "./reorderMath";
import { SkinPicker } from "./SkinPicker";
import { SpreadsheetSkin } from "./SpreadsheetSkin";
import { StockContextMenu } from "./StockContextMenu";
import { StockList } from "./StockList";
import type { WatchlistViewProps } from "./types";

// The real handlers, counted: every skin builds them once per row it renders.
vi.mock("./rowEvents", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./rowEvents")>();
  return { ...actual, rowHandlers: vi.fn(actual.rowHandlers) };
});

// jsdom has no PointerEvent; the drag reads only these fields of it.
class TestPointerEvent extends MouseEvent {
  readonly pointerId: number;
  readonly isPrimary: boolean;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 0;
    this.isPrimary = init.isPrimary ?? true;
  }
}
if (typeof window.PointerEvent === "undefined") vi.stubGlobal("PointerEvent", TestPointerEvent);

const CODES = ["600519", "000001", "300750", "601318", "000858"];

function row(code: string, index: number, fields: Partial<Parameters<typeof makeRow>[1]> = {}): WatchlistStock {
  return makeRow(ashare(code), {
    name: `股票${index + 1}`,
    prevClose: 10,
    price: 10 + index,
    changeAmount: index - 1.5,
    changePercent: [1.234, 0, -1.5, 2, -0.1][index] ?? 0,
    pinned: false,
    order: index,
    quoteLoading: false,
    quoteCachedAt: "2026-03-02T08:00:00.000Z",
    ...fields,
  } as Parameters<typeof makeRow>[1]);
}

const ROWS = CODES.map((code, i) => row(code, i));
const ROW_H = 40;
const LIST_TOP = 100;

// Rows stack 40 px apart from y = 100; the list box spans them exactly.
function layout() {
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const el = this as HTMLElement;
    if (el.hasAttribute("data-stock-reorder-row")) {
      const index = Array.from(el.parentElement!.children).indexOf(el);
      const top = LIST_TOP + index * ROW_H - (el.parentElement!.scrollTop ?? 0);
      return { top, bottom: top + ROW_H, left: 0, right: 300, height: ROW_H, width: 300, x: 0, y: top, toJSON() {} } as DOMRect;
    }
    const bottom = LIST_TOP + CODES.length * ROW_H;
    return { top: LIST_TOP, bottom, left: 0, right: 300, height: bottom - LIST_TOP, width: 300, x: 0, y: LIST_TOP, toJSON() {} } as DOMRect;
  });
}

function props(overrides: Partial<WatchlistViewProps> = {}): WatchlistViewProps {
  return { stocks: ROWS, onReorder: vi.fn(), onStockClick: vi.fn(), onContextMenu: vi.fn(), ...overrides };
}

function rowEl(index: number): HTMLElement {
  return document.querySelectorAll<HTMLElement>("[data-watchlist-row]")[index];
}

function press(index: number, y = LIST_TOP + index * ROW_H + 20, pointerId = 1) {
  fireEvent.pointerDown(rowEl(index), { button: 0, isPrimary: true, pointerId, clientX: 50, clientY: y });
  return y;
}

function moveTo(y: number, pointerId = 1) {
  act(() => {
    window.dispatchEvent(new PointerEvent("pointermove", { pointerId, clientX: 50, clientY: y, cancelable: true, bubbles: true }));
  });
}

function release(y: number, pointerId = 1, x = 50) {
  act(() => {
    window.dispatchEvent(new PointerEvent("pointerup", { pointerId, clientX: x, clientY: y, cancelable: true, bubbles: true }));
  });
}

const reordering = () => document.documentElement.getAttribute("data-stock-reordering");

beforeEach(() => {
  installStorage();
  layout();
});

afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  // Lets the click guard left by a drag clear itself, as it does between real clicks.
  await new Promise((resolve) => setTimeout(resolve, 0));
});

describe("drag arithmetic", () => {
  it("starts past 4 px, targets by press-time centres plus scroll, scrolls near edges, shifts the rows between", () => {
    expect([passesDragThreshold(0, 4), passesDragThreshold(3, 3), passesDragThreshold(0, 5)]).toEqual([false, true, true]);
    const centres = [120, 160, 200, 240, 280];
    // Row 2 (index 1) dragged past the centres of rows 3 and 4.
    expect(reorderTargetIndex(centres, 1, 245, 0)).toBe(3);
    expect(reorderTargetIndex(centres, 1, 245, 40)).toBe(4);
    expect(reorderTargetIndex(centres, 1, -500, 0)).toBe(0);
    expect(reorderTargetIndex(centres, 1, 9999, 0)).toBe(4);
    const box = { top: 0, bottom: 80 };
    expect([edgeScrollStep(20, box, true), edgeScrollStep(21, box, true), edgeScrollStep(60, box, true), edgeScrollStep(5, box, false)]).toEqual([-8, 0, 8, 0]);
    expect(edgeScrollStep(300, { top: 0, bottom: 400 }, true)).toBe(0);
    expect(edgeScrollStep(375, { top: 0, bottom: 400 }, true)).toBe(8);
    expect([rowSpanOf([0, 44, 88], 0, 40), rowSpanOf([0, 44, 88], 2, 40), rowSpanOf([0], 0, 40), rowSpanOf([0, 30], 0, 40)]).toEqual([44, 44, 40, 40]);
    expect([0, 1, 2, 3, 4].map((i) => shiftOf(i, 1, 3, 40))).toEqual([0, 0, -40, -40, 0]);
    expect([0, 1, 2, 3, 4].map((i) => shiftOf(i, 3, 1, 40))).toEqual([0, 40, 40, 0, 0]);
    const a = { top: 0, bottom: 100, left: 0, right: 100 };
    expect([insideBoth(100, 50, a, { ...a, right: 200 }), insideBoth(101, 50, a, a)]).toEqual([true, false]);
  });
});

describe("drag to reorder in the list", () => {
  it("dragging row 2 of 5 past rows 3 and 4 reorders to 3, swallows the click and clears the marks", () => {
    const p = props();
    render(<StockList {...p} />);
    const start = press(1);
    moveTo(start + 3);
    expect(reordering()).toBeNull();
    moveTo(start + 85);
    expect(reordering()).toBe("true");
    expect(document.body.classList.contains("stock-reordering")).toBe(true);
    expect(rowEl(1).className).toContain("stock-reorder-dragging");
    expect(rowEl(1).style.transform).toBe("translate3d(0, 85px, 0) scale(1.02)");
    expect(rowEl(3).style.transform).toBe("translate3d(0, -40px, 0)");
    release(start + 85);
    fireEvent.click(rowEl(1));
    expect(p.onReorder).toHaveBeenCalledWith("sz:000001", 3);
    expect(p.onStockClick).not.toHaveBeenCalled();
    expect(reordering()).toBeNull();
    expect(document.body.classList.contains("stock-reordering")).toBe(false);
  });

  it("a press that moves 4 px is a plain click; another pointer's moves are ignored", () => {
    const p = props();
    render(<StockList {...p} />);
    const start = press(1);
    moveTo(start + 100, 7);
    moveTo(start + 4);
    release(start + 4);
    fireEvent.click(rowEl(1));
    expect(p.onStockClick).toHaveBeenCalledWith(ROWS[1]);
    expect(p.onReorder).not.toHaveBeenCalled();
  });

  it("a release outside the list's box or on the starting place changes nothing", () => {
    const p = props();
    render(<StockList {...p} />);
    const start = press(1);
    moveTo(start + 85);
    release(start + 85, 1, 400);
    press(1);
    moveTo(start + 10);
    release(start + 10);
    expect(p.onReorder).not.toHaveBeenCalled();
  });

  it.each([
    ["pointer cancel", () => act(() => void window.dispatchEvent(new PointerEvent("pointercancel", { pointerId: 1 })))],
    ["Escape", () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", cancelable: true })))],
  ])("%s ends the drag without reordering", (_name, endIt) => {
    const p = props();
    render(<StockList {...p} />);
    const start = press(1);
    moveTo(start + 85);
    endIt();
    expect(reordering()).toBeNull();
    release(start + 85);
    expect(p.onReorder).not.toHaveBeenCalled();
  });

  it("a quote refresh keeps the drag; a removed row or unmount ends it", () => {
    const p = props();
    const view = render(<StockList {...p} />);
    const start = press(1);
    moveTo(start + 85);
    view.rerender(<StockList {...p} stocks={ROWS.map((r) => withRowFields(r, { price: r.price + 1 }))} />);
    expect(reordering()).toBe("true");
    view.rerender(<StockList {...p} stocks={ROWS.slice(0, 4)} />);
    expect(reordering()).toBeNull();
    release(start + 85);
    expect(p.onReorder).not.toHaveBeenCalled();
    press(1);
    moveTo(start + 85);
    view.unmount();
    expect(reordering()).toBeNull();
  });
});

describe("rows in every skin", () => {
  it("the default row shows name, code, price and a signed badge, and opens on Enter", () => {
    const p = props();
    render(<StockList {...p} />);
    expect(rowEl(0).textContent).toBe("股票1600519" + "10.00" + "+1.23%");
    expect(rowEl(1).querySelector(".stock-badge")!.className).toBe("stock-badge flat");
    expect(rowEl(2).querySelector(".stock-badge")!.textContent).toBe("-1.50%");
    fireEvent.keyDown(rowEl(2), { key: "Enter" });
    expect(p.onStockClick).toHaveBeenCalledWith(ROWS[2]);
    fireEvent.contextMenu(rowEl(3));
    expect(p.onContextMenu).toHaveBeenCalledWith(expect.anything(), ROWS[3]);
  });

  it.each([
    ["default", StockList],
    ["notebook", NotebookSkin],
    ["excel", SpreadsheetSkin],
    ["python", CodeConsoleSkin],
  ])("%s shows the shimmer for a row whose quote has not arrived", (_id, Skin) => {
    render(<Skin {...props({ stocks: [withRowFields(ROWS[0], { quoteLoading: true })] })} />);
    expect(screen.getAllByLabelText("行情加载中")).toHaveLength(1);
  });

  it.each([
    ["default", StockList, ".stock-row", ["股票1600519", "--", "--"]],
    ["notebook", NotebookSkin, ".notebook-stock-row", ["股票1", "600519", "--", "--"]],
    ["excel", SpreadsheetSkin, ".excel-body .excel-row", ["2", "股票1", "600519", "--", "--", "--"]],
    ["python", CodeConsoleSkin, ".py-block", ["# 01. 股票1", 'code = "600519"', "price = (--)，\"Current Price\" = (--)", "volatility = (--)"]],
  ])("%s shows no numbers for a row that has never taken a quote: its prices are placeholders", (_id, Skin, rowSelector, texts) => {
    const { quoteCachedAt: _never, ...unquoted } = withRowFields(ROWS[0], { changePercent: 0 });
    render(<Skin {...props({ stocks: [unquoted as WatchlistStock] })} />);
    const row = document.querySelector(rowSelector)!;
    const parts = [...row.children].map((part) => part.textContent!.replace(/\s+/g, " ").trim());
    expect(parts).toEqual(texts);
    expect(row.querySelector(".up, .down, .nb-up, .nb-down, .py-up, .py-down")).toBeNull();
  });

  it("the notebook writes the sign and magnitude, without colour classes of rise and fall", () => {
    render(<NotebookSkin {...props()} />);
    const percents = [...document.querySelectorAll(".nb-percent")].map((el) => `${el.className}|${el.textContent}`);
    expect(percents.slice(0, 3)).toEqual(["nb-percent nb-up|+1.23%", "nb-percent nb-flat|0.00%", "nb-percent nb-down|-1.50%"]);
  });

  it("the spreadsheet numbers rows from 2, or shows only the hint row", () => {
    const view = render(<SpreadsheetSkin {...props({ stocks: ROWS.slice(0, 3) })} />);
    const body = () => [...document.querySelectorAll(".excel-body .excel-row")];
    expect(body().map((r) => r.querySelector(".excel-index")!.textContent)).toEqual(["2", "3", "4"]);
    expect([...body()[0].querySelectorAll(".excel-cell")].map((c) => c.textContent)).toEqual(["股票1", "600519", "10.00", "+-1.50", "+1.23%"].map((t, i) => (i === 3 ? "+" + (-1.5).toFixed(2) : t)));
    view.rerender(<SpreadsheetSkin {...props({ stocks: [] })} />);
    expect(body()).toHaveLength(1);
    expect(body()[0].textContent).toBe("2表头文字可改最多5字，添加关注股后该行自动消失");
  });

  it("the code console numbers blocks with two digits and writes volatility with its direction", () => {
    render(<CodeConsoleSkin {...props()} />);
    const third = rowEl(2);
    const lines = [...third.querySelectorAll(".py-line")].map((l) => l.textContent);
    expect(lines).toEqual(["# 03. 股票3", 'code = "300750"', 'price = (12.00)，"Current Price" = (0.50)', "volatility = (-1.50%)"]);
    expect(third.querySelector(".py-down")!.textContent).toBe("-1.50%");
    expect(rowEl(0).querySelectorAll(".py-line")[2].textContent).toBe('price = (10.00)，"Current Price" = (+-1.50)');
  });
});

describe("a poll's new rows", () => {
  it.each([
    ["default", StockList],
    ["notebook", NotebookSkin],
    ["excel", SpreadsheetSkin],
    ["python", CodeConsoleSkin],
  ])("%s renders and changes only the row whose shown texts changed; an unchanged row opens the latest row", async (_id, Skin) => {
    const p = props();
    const view = render(<Skin {...p} />);
    const changed: Node[] = [];
    const observer = new MutationObserver((records) => records.forEach((record) => changed.push(record.target)));
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    vi.mocked(rowHandlers).mockClear();
    // Every row is a new object with a new quote time and volume; only the second row's price text moves.
    const polled = ROWS.map((r, i) => withRowFields(r, { volume: 5000 + i, quoteCachedAt: "2026-03-02T08:00:05.000Z", ...(i === 1 ? { price: r.price + 0.5 } : {}) }));
    view.rerender(<Skin {...p} stocks={polled} />);
    await act(async () => {}); // mutation records arrive in a microtask
    observer.disconnect();
    expect(rowHandlers).toHaveBeenCalledTimes(1);
    expect(changed.length).toBeGreaterThan(0);
    expect(changed.filter((node) => !rowEl(1).contains(node))).toEqual([]);
    fireEvent.click(rowEl(3));
    expect(p.onStockClick).toHaveBeenCalledWith(polled[3]);
    fireEvent.contextMenu(rowEl(4));
    expect(p.onContextMenu).toHaveBeenCalledWith(expect.anything(), polled[4]);
  });
});

describe("notebook text", () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = installStorage();
  });

  it("typing /恢复 at the end, with or without Enter, brings back and stores the default", () => {
    render(<NotebookSkin {...props()} />);
    const editor = document.querySelector<HTMLTextAreaElement>(".notebook-editor")!;
    expect(editor.value).toBe(NOTEBOOK_DEFAULT_TEXT);
    fireEvent.change(editor, { target: { value: "my notes" } });
    expect(storage.map.get(NOTEBOOK_TEXT_KEY)).toBe("my notes");
    for (const typed of ["my notes/恢复", "my notes/恢复\n"]) {
      fireEvent.change(editor, { target: { value: typed } });
      expect(editor.value).toBe(NOTEBOOK_DEFAULT_TEXT);
      expect(storage.map.get(NOTEBOOK_TEXT_KEY)).toBe(NOTEBOOK_DEFAULT_TEXT);
    }
  });

  it("a word still composing is shown but neither stored nor read as a command until it is committed", () => {
    render(<NotebookSkin {...props()} />);
    const editor = document.querySelector<HTMLTextAreaElement>(".notebook-editor")!;
    fireEvent.change(editor, { target: { value: "my notes" } });
    fireEvent.compositionStart(editor);
    // The committed "/恢复" is the command; its candidate, still composing, is not.
    for (const value of ["my notes/h", "my notes/hui fu", "my notes/恢复"]) {
      fireEvent.input(editor, { target: { value }, isComposing: true });
      expect([editor.value, storage.map.get(NOTEBOOK_TEXT_KEY)]).toEqual([value, "my notes"]);
    }
    fireEvent.compositionEnd(editor, { data: "恢复" });
    expect([editor.value, storage.map.get(NOTEBOOK_TEXT_KEY)]).toEqual([NOTEBOOK_DEFAULT_TEXT, NOTEBOOK_DEFAULT_TEXT]);
  });

  it("a stored earlier default is replaced, and a refusing storage still lets the editor work", () => {
    storage.map.set(NOTEBOOK_TEXT_KEY, "这是一种纯文本格式的说明");
    const view = render(<NotebookSkin {...props()} />);
    expect(document.querySelector<HTMLTextAreaElement>(".notebook-editor")!.value).toBe(NOTEBOOK_DEFAULT_TEXT);
    view.unmount();
    storage.map.set(NOTEBOOK_TEXT_KEY, "kept");
    render(<NotebookSkin {...props()} />);
    const editor = document.querySelector<HTMLTextAreaElement>(".notebook-editor")!;
    expect(editor.value).toBe("kept");
    storage.failWrites = true;
    fireEvent.change(editor, { target: { value: "still typing" } });
    expect(editor.value).toBe("still typing");
  });
});

function withFlags(on: boolean, children: ReactNode) {
  const registry = { getValue: (_k: string, d: unknown) => (on ? true : d), subscribe: () => () => {} } as unknown as FeatureFlagRegistry;
  return <FeatureFlagRegistryContext.Provider value={registry}>{children}</FeatureFlagRegistryContext.Provider>;
}

describe("StockContextMenu", () => {
  function menuProps(overrides: Partial<Parameters<typeof StockContextMenu>[0]> = {}) {
    return { x: 10, y: 10, stockName: "贵州茅台", pinned: false, onDelete: vi.fn(), onClose: vi.fn(), onAskAi: vi.fn(), ...overrides };
  }

  it("at the bottom-right corner sits 4 px inside the window and grows from its bottom-right", () => {
    vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(150);
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(120);
    render(withFlags(false, <StockContextMenu {...menuProps({ x: window.innerWidth, y: window.innerHeight })} />));
    const menu = document.querySelector<HTMLElement>(".context-menu")!;
    expect(menu.style.left).toBe(`${window.innerWidth - 154}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 124}px`);
    expect(menu.style.getPropertyValue("--context-origin")).toBe("right bottom");
  });

  it("with the alert flag off shows a disabled alert item; without a pin callback no pin item; 删除 only deletes", async () => {
    const user = setupUser();
    const p = menuProps({ onSetAlert: vi.fn() });
    render(withFlags(false, <StockContextMenu {...p} />));
    const items = screen.getAllByRole("menuitem");
    expect(items.map((i) => i.textContent)).toEqual(["删除", "AI 问股", "价格提醒即将开放"]);
    expect(items[2]).toHaveProperty("disabled", true);
    await user.click(items[0]);
    expect(p.onDelete).toHaveBeenCalledTimes(1);
    expect(p.onClose).not.toHaveBeenCalled();
  });

  it("with the flag on the pin, AI and alert items call back and close", async () => {
    const user = setupUser();
    const p = menuProps({ pinned: true, onTogglePin: vi.fn(), onSetAlert: vi.fn() });
    render(withFlags(true, <StockContextMenu {...p} />));
    const items = screen.getAllByRole("menuitem");
    expect(items.map((i) => i.textContent)).toEqual(["取消置顶", "删除", "AI 问股", "价格提醒"]);
    await user.click(items[0]);
    await user.click(items[2]);
    await user.click(items[3]);
    expect([p.onTogglePin, p.onAskAi, p.onSetAlert].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([1, 1, 1]);
    expect(p.onClose).toHaveBeenCalledTimes(3);
  });

  it("an outside press closes only from 50 ms after opening; Escape closes", async () => {
    vi.useFakeTimers();
    const user = setupUser();
    const p = menuProps();
    render(withFlags(false, <div><StockContextMenu {...p} /><span id="elsewhere" /></div>));
    const elsewhere = document.getElementById("elsewhere")!;
    await user.click(elsewhere);
    expect(p.onClose).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(50));
    await user.click(document.querySelector(".context-menu-header")!);
    expect(p.onClose).not.toHaveBeenCalled();
    await user.click(elsewhere);
    expect(p.onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(p.onClose).toHaveBeenCalledTimes(2);
  });
});

describe("SkinPicker", () => {
  it("marks the current skin and reports a choice before closing", async () => {
    const onChange = vi.fn();
    const onClose = vi.fn(() => expect(onChange).toHaveBeenCalledWith("python"));
    render(<SkinPicker current="notebook" onChange={onChange} onClose={onClose} />);
    expect(screen.getByLabelText("记事本").className).toBe("skin-picker-item active");
    expect(screen.getByLabelText("记事本").textContent).toBe("记事本✓");
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(["默认列表", "记事本", "Excel", "Python"]);
    await setupUser().click(screen.getByLabelText("Python"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
