import { describe, expect, it, vi } from "vitest";
import { userFailureText } from "./errorText";

describe("userFailureText", () => {
  it.each([
    ["东财资讯请求失败: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", "东财资讯请求失败", true],
    [new TypeError("Load failed"), "同期公开消息加载失败", true],
    [{ message: "Failed to fetch" }, "同期公开消息加载失败", true],
    // Chinese messages stand as they are, field names and status lines included.
    ["ETF基金资料字段异常: navPerShare", "ETF基金资料字段异常: navPerShare", false],
    ["历史K线不足，暂时无法比较", "历史K线不足，暂时无法比较", false],
    [undefined, "同期公开消息加载失败", false],
  ])("%j reads %j", (failure, shown, logged) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(userFailureText(failure, "同期公开消息加载失败", "[similar]")).toBe(shown);
    expect(warn).toHaveBeenCalledTimes(logged ? 1 : 0);
  });
});
