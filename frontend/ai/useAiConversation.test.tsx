import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { createEventBus } from "../shell/eventBus";
import { resetAiHostForTests } from "./aiHost";
import { useAiConversation } from "./useAiConversation";

const message = (id: number, content = `m${id}`) => ({ id, role: "assistant", content, status: "done", created_at: "2026-05-06T01:00:00Z" });

let pages: Record<string, { messages: unknown[]; has_more: boolean }>;
let chatStatus: number;
let chatBody: ReadableStream<Uint8Array> | null;

beforeEach(() => {
  chatStatus = 200;
  chatBody = null;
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
        if (path === "/ai/chat" && chatBody) return new Response(chatBody);
        if (path === "/ai/chat") return new Response(JSON.stringify({ error: "AUTH_TOKEN_EXPIRED" }), { status: chatStatus });
        const before = new URL(path, "http://x").searchParams.get("before") ?? "first";
        return new Response(JSON.stringify(pages[before]));
      },
    },
    isDesktopShell: () => false,
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  resetAiHostForTests();
});

function setup() {
  const onRequireLogin = vi.fn();
  const renders = { count: 0 };
  const hook = renderHook(() => {
    renders.count += 1;
    return useAiConversation({ enabled: true, userId: "u1", bus: createEventBus(), stockReferences: [], onRequireLogin });
  });
  return { ...hook, onRequireLogin, renders };
}

/** Animation frames that run only when the test runs them. */
function manualFrames() {
  let queued = new Map<number, FrameRequestCallback>();
  let next = 1;
  vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => {
    queued.set(next, run);
    return next++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => void queued.delete(id));
  return {
    run() {
      const due = queued;
      queued = new Map();
      due.forEach((run) => run(performance.now()));
    },
  };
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

  it("draws an answer of 100 000 tiny events at most once a frame", async () => {
    const frames = manualFrames();
    const encoder = new TextEncoder();
    const chunks = 1000;
    const perChunk = 100;
    const tiny = 'data: {"delta":"x"}\n\n'.repeat(perChunk);
    let sent = 0;
    let release!: () => void;
    const allSent = new Promise<void>((resolve) => (release = resolve));
    let finish!: () => void;
    const completed = new Promise<void>((resolve) => (finish = resolve));
    chatBody = new ReadableStream<Uint8Array>({
      async pull(controller) {
        // A turn of the event loop per chunk, as from a network.
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (sent < chunks) {
          sent += 1;
          controller.enqueue(encoder.encode(tiny));
          if (sent === chunks) release();
          return;
        }
        await completed;
        const content = "x".repeat(chunks * perChunk);
        controller.enqueue(encoder.encode(`data: ${JSON.stringify({ done: true, id: 1, status: "done", content })}\n\n`));
        controller.close();
      },
    });
    const { result, renders } = setup();
    await waitFor(() => expect(result.current.historyLoading).toBe(false));
    const before = renders.count;
    // Renders as the page's own loop makes them, one turn at a time, not
    // gathered into one by the test's act().
    const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    onTestFinished(() => void (actEnvironment.IS_REACT_ACT_ENVIRONMENT = true));
    const answered = result.current.send("问题");
    await allSent;
    await waitFor(() => expect(result.current.requestState).toBe("streaming"));
    // Every event has arrived; none is drawn before the frame.
    expect(result.current.messages.at(-1)?.content).toBe("");
    // A frame (or the few it takes the last chunk to be read) draws them all.
    await waitFor(() => {
      frames.run();
      expect(result.current.messages.at(-1)).toMatchObject({ status: "streaming", content: "x".repeat(chunks * perChunk) });
    });
    finish();
    await answered;
    await waitFor(() => expect(result.current.requestState).toBe("idle"));
    expect(result.current.messages.at(-1)).toMatchObject({ status: "done", content: "x".repeat(chunks * perChunk) });
    // Sending, streaming, the one frame, the completion and the idle state:
    // a handful of renders, not one for each of the 1 000 chunks.
    expect(renders.count - before).toBeLessThan(20);
  });
});
