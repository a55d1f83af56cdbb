import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { PriceAlertForm, type PriceAlertFormProps } from "./PriceAlertForm";
import { formatPercent, formatTargetPrice, normalizeTargetPrice, parseTargetInput, snapPercent, toPriceUnits } from "./priceAlertMath";

afterEach(cleanup);

beforeAll(() => {
  // The slider measures its thumb; jsdom has no layout to observe.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

describe("editor price arithmetic", () => {
  it("rounds in units of 0.0001 and formats with two to four decimals", () => {
    expect(toPriceUnits(9.99995)).toBe(100000);
    expect(toPriceUnits(9.9999)).toBe(99999);
    expect(normalizeTargetPrice(0.00001)).toBe(0.0001);
    expect(normalizeTargetPrice(12.34 * 0.93)).toBe(11.4762);
    const formats: Array<[number, string]> = [[10, "10.00"], [10.5, "10.50"], [10.1234, "10.1234"], [10.12345, "10.1235"], [0.00001, "0.0001"]];
    for (const [price, text] of formats) expect(formatTargetPrice(price)).toBe(text);
  });

  it("reads a price or a percentage of the current price", () => {
    const cases: Array<[string, number | null, number | null]> = [
      ["+5%", 10, 10.5],
      ["-5 %", 10, 9.5],
      ["5%", null, null],
      ["10.5", null, 10.5],
      ["  ", 10, null],
      ["abc", 10, null],
      ["1..2%", 10, null],
    ];
    for (const [text, current, expected] of cases) {
      const parsed = parseTargetInput(text, current);
      if (expected === null) expect(parsed, text).toBeNull();
      else expect(parsed, text).toBeCloseTo(expected, 10);
    }
  });

  it("snaps and formats percentages to one decimal, small values as zero", () => {
    expect(snapPercent(0.04)).toBe(0);
    expect(snapPercent(-6.94)).toBe(-6.9);
    expect(snapPercent(30)).toBe(30);
    expect(formatPercent(-0.04)).toBe("0.0%");
    expect(formatPercent(5)).toBe("+5.0%");
    expect(formatPercent(-7)).toBe("-7.0%");
  });
});

function renderForm(overrides: Partial<PriceAlertFormProps> = {}) {
  const onSubmit = vi.fn(async () => true);
  const onClose = vi.fn();
  render(
    <PriceAlertForm stockCode="600519" stockName="贵州茅台" currentPrice={10} onSubmit={onSubmit} onClose={onClose} {...overrides} />,
  );
  const input = screen.getByPlaceholderText("输入价格，或 -5% / +5%") as HTMLInputElement;
  const submit = () => document.querySelector(".alert-form-submit") as HTMLButtonElement;
  const direction = () => document.querySelector(".alert-form-direction")!.textContent;
  return { onSubmit, onClose, input, submit, direction };
}

describe("PriceAlertForm", () => {
  it("judges the direction by price units", () => {
    const { input, submit, direction } = renderForm();
    const cases: Array<[string, string, string]> = [
      ["10", "调整目标价后自动判断", "请先调整目标价"],
      ["9.99995", "调整目标价后自动判断", "请先调整目标价"],
      ["10.0001", "涨到 · +0.00%", "保存 · 涨到 10.0001"],
      ["9.9999", "跌到 · -0.00%", "保存 · 跌到 9.9999"],
      ["+5%", "涨到 · +5.00%", "保存 · 涨到 10.50"],
      ["-5 %", "跌到 · -5.00%", "保存 · 跌到 9.50"],
    ];
    for (const [text, line, label] of cases) {
      fireEvent.change(input, { target: { value: text } });
      expect(direction(), text).toBe(line);
      expect(submit().textContent, text).toBe(label);
    }
    fireEvent.blur(input);
    expect(input.value).toBe("9.50");
  });

  it("keeps what a price or a percentage is written with, and ignores the Enter that ends a composition", () => {
    const { input, onSubmit, direction } = renderForm();
    fireEvent.change(input, { target: { value: "m10.5" } });
    expect(input.value).toBe("10.5");
    expect(direction()).toBe("涨到 · +5.00%");
    fireEvent.change(input, { target: { value: "-5 %吗" } });
    expect(input.value).toBe("-5 %");
    fireEvent.keyDown(input, { key: "Enter", isComposing: true });
    expect(onSubmit).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe("");
  });

  it("a preset sets its target and shows pressed until the slider moves off it", () => {
    renderForm({ currentPrice: 12.34 });
    const preset = screen.getByRole("button", { name: "-7%" });
    fireEvent.click(preset);
    const input = screen.getByPlaceholderText("输入价格，或 -5% / +5%") as HTMLInputElement;
    expect(input.value).toBe("11.4762");
    expect(preset.getAttribute("aria-pressed")).toBe("true");
    const thumb = screen.getByRole("slider", { name: "目标价相对现价变动" });
    expect(thumb.getAttribute("aria-valuetext")).toBe("-7.0%");
    fireEvent.keyDown(thumb, { key: "ArrowRight" });
    expect(thumb.getAttribute("aria-valuetext")).toBe("-6.9%");
    expect(preset.getAttribute("aria-pressed")).toBe("false");
  });

  it("a target beyond the slider's range pins the slider while the line shows the true change", () => {
    const { input, direction } = renderForm();
    fireEvent.change(input, { target: { value: "13" } });
    expect(direction()).toBe("涨到 · +30.00%");
    expect(screen.getByRole("slider").getAttribute("aria-valuetext")).toBe("+20.0%");
  });

  it("without a current price everything waits", () => {
    const { input, submit, direction } = renderForm({ currentPrice: null });
    expect(input.disabled).toBe(true);
    expect(direction()).toBe("等待现价");
    expect(submit().textContent).toBe("等待现价");
    expect(screen.queryByRole("group", { name: "按现价快速设置目标价" })).toBeNull();
  });

  it("explains a missing target and keeps the form open when saving fails", async () => {
    const { input, onSubmit, onClose, submit } = renderForm();
    for (const text of ["0", "-3", "abc"]) {
      fireEvent.change(input, { target: { value: text } });
      fireEvent.keyDown(input, { key: "Enter" });
      expect(screen.getByRole("alert").textContent, text).toBe("请输入大于 0 的目标价");
    }
    expect(onSubmit).not.toHaveBeenCalled();

    onSubmit.mockResolvedValueOnce(false);
    fireEvent.change(input, { target: { value: "11" } });
    await act(async () => {
      fireEvent.click(submit());
    });
    expect(onSubmit).toHaveBeenCalledWith({ target_price: 11, condition: "above", note: null });
    expect(screen.getByRole("alert").textContent).toBe("保存失败，请检查网络后重试");
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => {
      fireEvent.click(submit());
    });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("editing starts from the rule's target", () => {
    const { input, direction } = renderForm({ initial: { target_price: 9, condition: "below", note: null } });
    expect(screen.getByText("编辑提醒")).toBeTruthy();
    expect(input.value).toBe("9.00");
    expect(direction()).toBe("跌到 · -10.00%");
  });
});
