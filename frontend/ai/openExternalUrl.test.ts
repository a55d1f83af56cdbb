import { afterEach, describe, expect, it, vi } from "vitest";
import { resetAiHostForTests } from "./aiHost";
import { openExternalUrl } from "./openExternalUrl";

afterEach(() => resetAiHostForTests());

describe("openExternalUrl", () => {
  it.each([
    ["https://news.example.cn/a", "https://news.example.cn/a"],
    ["http://news.example.cn/b", "http://news.example.cn/b"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["tavelund://localhost/index.html", null],
    ["not a url", null],
  ])("inside the shell opens %s through the shell's opener only when it is a web address", async (url, opened) => {
    const shellOpen = vi.fn(async () => {
      throw new Error("opener refused");
    });
    const windowOpen = vi.spyOn(window, "open").mockImplementation(() => null);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    resetAiHostForTests({ isDesktopShell: () => true, openUrlInShell: shellOpen });
    await openExternalUrl(url);
    expect(shellOpen.mock.calls).toEqual(opened ? [[opened]] : []);
    expect(windowOpen).not.toHaveBeenCalled();
  });

  it("outside the shell opens a new window without opener or referrer", async () => {
    const windowOpen = vi.spyOn(window, "open").mockImplementation(() => null);
    resetAiHostForTests({ isDesktopShell: () => false });
    await openExternalUrl("https://news.example.cn/a");
    await openExternalUrl("javascript:alert(1)");
    expect(windowOpen.mock.calls).toEqual([["https://news.example.cn/a", "_blank", "noopener,noreferrer"]]);
  });
});
