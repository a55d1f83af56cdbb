import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SUPPORT_HOST } from "./buildSettings";
import { LegalModal } from "./LegalModal";
import { LEGAL_DOCUMENTS, LEGAL_DOC_ORDER } from "./legalDocuments";
import { MiniMarkdown, type HeadingMode } from "./MiniMarkdown";
import { SupportQrModal } from "./SupportQrModal";
import { setupUser } from "../shell/testing/user";

afterEach(cleanup);

/** The rendered blocks as "tag:text", lists as "ul:[item|item]". */
function blocks(content: string, headingMode?: HeadingMode): string[] {
  const { container } = render(<MiniMarkdown content={content} headingMode={headingMode} />);
  const root = container.querySelector(".mini-markdown")!;
  const out = [...root.children].map((el) => {
    const tag = el.tagName.toLowerCase();
    if (tag === "ul") return `ul:[${[...el.children].map((li) => li.innerHTML).join("|")}]`;
    const cls = el.className ? `.${el.className}` : "";
    return `${tag}${cls}:${el.innerHTML}`;
  });
  cleanup();
  return out;
}

describe("MiniMarkdown", () => {
  it.each([
    ["#text", ["p:#text"]],
    ["####### seven", ["p:####### seven"]],
    ["   ## indented", ["h3:indented"]],
    ["# one", ["h2:one"]],
    ["a\nb", ["p:a", "p:b"]],
    ["- a\n- b\n\n- c", ["ul:[a|b]", "ul:[c]"]],
    ["- a\n# h\n- b\npara", ["ul:[a]", "h2:h", "ul:[b]", "p:para"]],
    ["**x** and **y**", ["p:<strong>x</strong> and <strong>y</strong>"]],
    ["**a*b**", ["p:**a*b**"]],
    ["****", ["p:****"]],
    ["1. numbered [link](x) _it_", ["p:1. numbered [link](x) _it_"]],
  ])("%j renders as %j", (content, expected) => {
    expect(blocks(content)).toEqual(expected);
  });

  it("in the inline mode a heading is a bold paragraph", () => {
    expect(blocks("# 标题", "inline")).toEqual(["p.mini-markdown-heading:<strong>标题</strong>"]);
  });

  it("never turns content into page markup", () => {
    const payload = '<img src=x onerror=alert(1)> **<b>bold</b>**\n- <script>x()</script>';
    const { container } = render(<MiniMarkdown content={payload} className="extra" />);
    expect(container.querySelector("img, b, script")).toBeNull();
    expect(container.querySelector(".mini-markdown.extra")!.textContent).toBe(
      "<img src=x onerror=alert(1)> <b>bold</b><script>x()</script>",
    );
  });
});

describe("legal documents", () => {
  it.each([
    ["terms", "用户协议", "V1.1 · 2026-07-16", ["1.", "2.", "3.", "4.", "5.", "6."]],
    ["privacy", "隐私政策", "V1.3 · 2026-07-26", ["1.", "2.", "3.", "4.", "5.", "6.", "7."]],
    ["disclaimer", "免责声明", "V1.0 · 2026-05-10", ["一、", "二、", "三、", "四、", "五、", "六、", "七、"]],
  ] as const)("%s: title, version line and numbered sections", (key, title, version, numbers) => {
    const doc = LEGAL_DOCUMENTS[key];
    expect([doc.title, doc.version]).toEqual([title, version]);
    render(<MiniMarkdown content={doc.body} />);
    const headings = [...document.querySelectorAll("h2")].map((h) => h.textContent!);
    expect(headings.map((text) => numbers.find((n) => text.startsWith(n)))).toEqual(numbers);
    expect(document.querySelectorAll("h3")).toHaveLength(0);
    expect((doc.body.match(/Tavelund/g) ?? []).length).toBe(1);
  });

  it("the modal opens at its document, switches by tab and closes only from the backdrop or the button", async () => {
    const user = setupUser();
    const onClose = vi.fn();
    render(<LegalModal initialDoc="privacy" onClose={onClose} />);
    const active = () => document.querySelector(".legal-tab.active")!.textContent;
    expect(active()).toBe("隐私政策");
    expect(document.querySelector(".legal-version")!.textContent).toBe("V1.3 · 2026-07-26");
    await user.click(screen.getByRole("button", { name: "免责声明" }));
    expect([active(), document.querySelector(".legal-title")!.textContent]).toEqual(["免责声明", "免责声明"]);
    await user.click(document.querySelector(".legal-body")!);
    expect(onClose).not.toHaveBeenCalled();
    await user.click(document.querySelector(".legal-backdrop")!);
    await user.click(screen.getByRole("button", { name: "关闭" }));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(LEGAL_DOC_ORDER).toEqual(["terms", "privacy", "disclaimer"]);
  });
});

describe("SupportQrModal", () => {
  it.each([
    ["the update host the shell was given", { updateHost: "http://127.0.0.1:4077/" }, "http://127.0.0.1:4077/releases/support-qr.png"],
    ["the production host outside the shell", undefined, `${SUPPORT_HOST}/releases/support-qr.png`],
  ])("loads the image from %s", (_case, shell, src) => {
    const globals = globalThis as unknown as { __TAVELUND_SHELL__?: unknown };
    globals.__TAVELUND_SHELL__ = shell;
    try {
      render(<SupportQrModal onClose={() => {}} />);
      expect(screen.getByAltText("客服二维码").getAttribute("src")).toBe(src);
    } finally {
      delete globals.__TAVELUND_SHELL__;
    }
  });

  it("shows its failure text, and closes on Escape and outside clicks", async () => {
    const user = setupUser();
    const onClose = vi.fn();
    render(<SupportQrModal onClose={onClose} />);
    const image = screen.getByAltText("客服二维码") as HTMLImageElement;
    expect(screen.getByRole("dialog").getAttribute("aria-labelledby")).toBe("support-qr-caption");
    fireEvent.error(image);
    expect(screen.getByRole("alert").textContent).toBe("二维码加载失败,请检查网络后重试");
    await user.click(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    await user.click(document.querySelector(".support-qr-overlay")!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
