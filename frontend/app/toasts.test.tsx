import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { alertCreatedToast, alertTriggeredToast } from "./toastTexts";
import { useToasts } from "./useToasts";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

it("every toast's own timer clears whatever text is showing", () => {
  const { result } = renderHook(() => useToasts());
  act(() => result.current.show("请先登录", 2000));
  act(() => void vi.advanceTimersByTime(1000));
  act(() => result.current.show("提醒触发", 4000));
  expect(result.current.message).toBe("提醒触发");
  act(() => void vi.advanceTimersByTime(1000));
  expect(result.current.message).toBeNull();
});

it("a keyed toast shown again cancels its earlier timer", () => {
  const { result } = renderHook(() => useToasts());
  act(() => result.current.showOnce("superseded", "你的账号已在其他设备登录", 3000));
  act(() => void vi.advanceTimersByTime(2000));
  act(() => result.current.showOnce("superseded", "你的账号已在其他设备登录", 3000));
  act(() => void vi.advanceTimersByTime(2000));
  expect(result.current.message).toBe("你的账号已在其他设备登录");
  act(() => void vi.advanceTimersByTime(1000));
  expect(result.current.message).toBeNull();
});

it.each([
  [alertCreatedToast("贵州茅台", "above", 1800), "提醒已创建：贵州茅台 涨到 1800"],
  [alertCreatedToast("贵州茅台", "below", 1750.5), "提醒已创建：贵州茅台 跌到 1750.5"],
  [alertTriggeredToast("600519", "below", 9.5, 9.4449), "提醒触发：600519 跌到 9.5（现价 9.44）"],
  [alertTriggeredToast("600519", "above", 10, undefined), "提醒触发：600519 涨到 10（现价 0.00）"],
])("%s", (text, expected) => {
  expect(text).toBe(expected);
});
