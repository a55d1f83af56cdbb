import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus } from "../shell/eventBus";
import { resetAiHostForTests } from "./aiHost";
import { useAiConversation } from "./useAiConversation";

const message = (id: number, content = `m${id}`) => ({ id, role: "assistant", content, status: "done", created_at: "2026-05-06T01:00:00Z" });

let pages: Record<string, { messages: unknown[]; has_more: boolean }>;
let chatStatus: number;

beforeEach(() => {
  chatStatus = 200;
  pages = {
    first: { messages: [message(5), message(6), { id: 9, role: "assistant", content: { html: "<b>" } }, "junk", { role: "user" }], has_more: true },
    "5": { messages: [message(3), message(4), message(5)], has_more: false },
  };
  resetAiHostForTests({
    account: {
      getAccessToken: () => "tok",
      getSession: async () => ({ data: { session: null } }),
      authenticatedFetch: async (path) => {
        if (path === "/ai/quota") return new Response(JSON.stringify({ used: 0, limit: 5 }));
        if (path === "/ai/chat") return new Response(JSON.stringify({ error: "AUTH_TOKEN_EXPIRED" }), { status: chatStatus });
        const before = new URL(path, "http://x").searchParams.get("before") ?? "first";
        return new Response(JSON.stringify(pages[before]));
      },
    },
    isDesktopShell: () => false,
  });
});

afterEach(() => resetAiHostForTests());

function setup() {
  const onRequireLogin = vi.fn();
  const hook = renderHook(() =>
    useAiConversation({ enabled: true, userId: "u1", bus: createEventBus(), stockReferences: [], onRequireLogin }),
  );
  return { ...hook, onRequireLogin };
}

describe("useAiConversation", () => {
  it("puts only the earlier messages not yet shown in front, and keeps malformed service messages harmless", async () => {
    const { result } = setup();
    await waitFor(() => expect(result.current.historyLoading).toBe(false));
    expect(result.current.hasMore).toBe(true);
    await act(() => result.current.loadEarlier());
    expect(result.current.messages.map((m) => m.serverId)).toEqual([3, 4, 5, 6, 9]);
    expect(result.current.messages[4].content).toBe("");
    expect(result.current.hasMore).toBe(false);
  });

  it("asks for sign-in when the chat answers 401 and offers a retry", async () => {
    chatStatus = 401;
    const { result, onRequireLogin } = setup();
    await waitFor(() => expect(result.current.historyLoading).toBe(false));
    await act(() => result.current.send("问题"));
    expect(onRequireLogin).toHaveBeenCalledTimes(1);
    const last = result.current.messages[result.current.messages.length - 1];
    expect([last.status, last.content, last.retryPrompt]).toEqual(["error", "", "问题"]);
    expect(result.current.requestState).toBe("idle");
  });
});
