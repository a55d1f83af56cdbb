import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, MAX_MESSAGE_DEPTH } from "./bridge";

function nested(depth: number): unknown {
  let value: unknown = 1;
  for (let i = 0; i < depth; i += 1) value = [value];
  return value;
}

function frozenNested(depth: number): unknown {
  let value: unknown = 1;
  for (let i = 0; i < depth; i += 1) value = Object.freeze([value]);
  return value;
}

describe("invoke", () => {
  let postMessage: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    postMessage = vi.fn(async () => ({ ok: true, value: null }));
    const win = globalThis as unknown as Record<string, unknown>;
    win.__TAVELUND_SHELL__ = { platform: "linux", windowLabel: "main", accountBaseUrl: "", version: "1.8.6" };
    win.webkit = { messageHandlers: { tavelund: { postMessage } } };
  });
  afterEach(() => {
    const win = globalThis as unknown as Record<string, unknown>;
    delete win.webkit;
    delete win.__TAVELUND_SHELL__;
  });

  it.each([
    ["a function", { value: () => 1 }, "a function cannot be sent"],
    ["a Symbol", { value: Symbol("s") }, "a Symbol cannot be sent"],
    ["a DOM node", { value: [document.createElement("div")] }, "a DOM node cannot be sent"],
    ["a lone surrogate", { value: "a\uD800b" }, "a text with a lone surrogate cannot be sent"],
    ["a lone surrogate in a key", { ["\uDC00"]: 1 }, "a key with a lone surrogate cannot be sent"],
    ["a value nested too deeply", { value: nested(MAX_MESSAGE_DEPTH - 1) }, "nested deeper than 256 levels"],
  ])("rejects %s at once without posting", async (_what, args, reason) => {
    await expect(invoke("set_tray_title", args as Record<string, unknown>)).rejects.toThrow(
      `cannot invoke set_tray_title: ${reason}`,
    );
    expect(postMessage).not.toHaveBeenCalled();
  });

  it("posts what JSON carries, a surrogate pair and absent values included", async () => {
    const args = { title: "😀 平安银行", missing: undefined, list: [null, 1.5, { a: nested(MAX_MESSAGE_DEPTH - 4) }] };
    await expect(invoke("set_tray_title", args)).resolves.toBeNull();
    expect(postMessage).toHaveBeenCalledWith({ cmd: "set_tray_title", args });
  });

  it("checks a frozen value again at the depth it is sent, and a value that can change each time", async () => {
    const frozen = frozenNested(MAX_MESSAGE_DEPTH - 2);
    await expect(invoke("set_tray_title", { value: frozen })).resolves.toBeNull();
    await expect(invoke("set_tray_title", { value: frozen })).resolves.toBeNull();
    await expect(invoke("set_tray_title", { wrap: { value: frozen } })).rejects.toThrow("nested deeper than 256 levels");

    const inner: Record<string, unknown> = { f: 1 };
    const outer = Object.freeze({ inner });
    await expect(invoke("set_tray_title", { outer })).resolves.toBeNull();
    inner.f = () => 1;
    await expect(invoke("set_tray_title", { outer })).rejects.toThrow("a function cannot be sent");
    let calls = 0;
    const changing = Object.freeze({
      get value() {
        calls += 1;
        return calls > 1 ? "\uD800" : "fine";
      },
    });
    await expect(invoke("set_tray_title", { changing })).resolves.toBeNull();
    await expect(invoke("set_tray_title", { changing })).rejects.toThrow("a text with a lone surrogate cannot be sent");
    expect(postMessage).toHaveBeenCalledTimes(4);
  });
});
