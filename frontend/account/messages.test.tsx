import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installStorage, type MemoryStorage } from "../market/testSupport";
import { installFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { AUTH_SESSION_KEY, resetAccountClientForTests } from "./accountClient";
import { MessageCenter } from "./MessageCenter";
import { MessageApiError, listMessages, parseMessage } from "./messageApi";
import { useMessageCenter } from "./useMessageCenter";

const BASE = "http://127.0.0.1:9/api";
let storage: MemoryStorage;
let shell: FakeShell;
let routes: Record<string, (url: URL, init: RequestInit) => unknown>;
let fetchMock: ReturnType<typeof vi.fn>;

const msg = (id: unknown, extra: Record<string, unknown> = {}) => ({
  id,
  kind: "notice",
  title: `标题${id}`,
  body: "第一行\n第二行",
  link_url: null,
  created_at: "2026-03-02T08:05:00Z",
  read_at: null,
  ...extra,
});

function json(status: number, body: unknown) {
  return new Response(JSON.stringify(body), { status });
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-03-02T08:00:00Z") });
  storage = installStorage();
  resetAccountClientForTests();
  shell = installFakeShell({ accountBaseUrl: BASE });
  storage.map.set(AUTH_SESSION_KEY, JSON.stringify({ access_token: "tok", expires_at: 4e9, user: { id: "u1" } }));
  routes = {
    "/messages/unread-count": () => ({ unread_count: 3 }),
    "/messages/mark-read": () => ({ marked: 3, read_at: "2026-03-02T08:10:00Z" }),
  };
  fetchMock = vi.fn(async (input: string, init: RequestInit = {}) => {
    const url = new URL(input);
    const route = routes[url.pathname.slice("/api".length)];
    if (!route) return json(404, { error: "NOT_FOUND", message: "no" });
    const answer = await route(url, init);
    return answer instanceof Response ? answer : json(200, answer);
  });
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
});

const callsTo = (path: string) => fetchMock.mock.calls.filter(([url]) => new URL(url as string).pathname === "/api" + path);

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("message replies", () => {
  it("reads ids as numbers, drops broken items and infers unread", () => {
    expect(parseMessage(msg("12"))?.id).toBe(12);
    expect(parseMessage(msg(0))).toBeNull();
    expect(parseMessage(msg(3, { kind: "ad" }))).toBeNull();
    expect(parseMessage(msg(3, { created_at: undefined }))).toBeNull();
    expect(parseMessage(msg(3))?.unread).toBe(true);
    expect(parseMessage(msg(3, { unread: false }))?.unread).toBe(false);
    expect(parseMessage(msg(3, { link_url: "  " }))?.link_url).toBeNull();
  });

  it("takes the cursor from next_cursor, nextCursor, then next_before, and sends it back", async () => {
    const bodies = [{ items: [msg(5)], next_before: 5, hasMore: true }, { messages: [], nextCursor: "abc", next_before: 1 }];
    routes["/messages"] = () => bodies.shift();
    expect(await listMessages()).toMatchObject({ nextCursor: "5", hasMore: true });
    expect(await listMessages("5")).toMatchObject({ nextCursor: "abc", hasMore: false });
    const [url, init] = callsTo("/messages")[1];
    expect(new URL(url as string).search).toBe("?limit=30&cursor=5");
    const headers = new Headers((init as RequestInit).headers);
    expect(headers.get("Authorization")).toBe("Bearer tok");
    expect(headers.get("Accept")).toBe("application/json");
  });

  it("fails on an error body even with status 200, and before any request when signed out", async () => {
    routes["/messages"] = () => ({ error: "MESSAGE_DISABLED" });
    await expect(listMessages()).rejects.toMatchObject({ code: "MESSAGE_DISABLED", message: "消息服务暂不可用", status: 200 });
    routes["/messages"] = () => new Response("<html>", { status: 502 });
    await expect(listMessages()).rejects.toMatchObject({ code: "MESSAGE_INVALID_RESPONSE", status: 502 });
    storage.map.delete(AUTH_SESSION_KEY);
    fetchMock.mockClear();
    await expect(listMessages()).rejects.toEqual(new MessageApiError("MESSAGE_NOT_AUTHENTICATED", "请先登录", 401));
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe("useMessageCenter", () => {
  it("polls the unread count every 60 s while signed in, and reads 0 after sign-out", async () => {
    const { result, rerender } = renderHook((p: { on: boolean; id: string | null }) => useMessageCenter(p.on, p.id), {
      initialProps: { on: true, id: "u1" as string | null },
    });
    await flush();
    expect(result.current.unreadCount).toBe(3);
    routes["/messages/unread-count"] = () => ({ count: 4 });
    await flush(60_000);
    expect(result.current.unreadCount).toBe(4);
    expect(callsTo("/messages/unread-count")).toHaveLength(2);
    rerender({ on: false, id: null });
    expect(result.current.unreadCount).toBe(0);
    await flush(120_000);
    expect(callsTo("/messages/unread-count")).toHaveLength(2);
  });

  it("drops a page that answers after the user changed, and appends only new ids", async () => {
    let release: () => void = () => {};
    routes["/messages"] = (url) =>
      url.searchParams.get("cursor") === "2"
        ? { messages: [msg(2), msg(1)], has_more: false }
        : new Promise((resolve) => (release = () => resolve({ messages: [msg(3), msg(2)], next_cursor: "2", has_more: true })));
    const { result, rerender } = renderHook((p: { id: string | null }) => useMessageCenter(true, p.id), { initialProps: { id: "u1" } });
    act(() => {
      void result.current.loadInitial();
    });
    await flush();
    rerender({ id: "u2" });
    release();
    await flush();
    expect(result.current.messages).toEqual([]);
    expect(result.current.loaded).toBe(false);

    act(() => {
      void result.current.loadInitial();
    });
    await flush();
    release();
    await flush();
    expect(result.current.messages.map((m) => m.id)).toEqual([3, 2]);
    await act(async () => result.current.loadMore());
    expect(result.current.messages.map((m) => m.id)).toEqual([3, 2, 1]);
    expect(result.current.hasMore).toBe(false);
  });
});

describe("MessageCenter", () => {
  function View() {
    const center = useMessageCenter(true, "u1");
    return <MessageCenter messages={center} />;
  }

  it("marks the shown unread messages read once, locally too, and refreshes the count", async () => {
    routes["/messages"] = () => ({ messages: [msg(3), msg(2), msg(1, { read_at: "x" }), msg(9, { kind: "group" })], has_more: false });
    routes["/messages/mark-read"] = () => ({ marked: 3, read_at: "2026-03-02T08:10:00Z" });
    render(<View />);
    await flush();
    await flush(20);
    await flush(20);
    const posts = callsTo("/messages/mark-read");
    expect(posts).toHaveLength(1);
    expect(JSON.parse((posts[0][1] as RequestInit).body as string)).toEqual({ ids: [3, 2, 9] });
    expect(document.querySelectorAll(".message-card.unread")).toHaveLength(0);
    expect(callsTo("/messages/unread-count").length).toBeGreaterThanOrEqual(2);
    expect(screen.getByText("用户群")).toBeTruthy();
    expect(screen.getAllByText(/^3\D{1,2}2\D{0,1} \d\d:05$/)).toHaveLength(4);
    await flush(1000);
    expect(callsTo("/messages/mark-read")).toHaveLength(1);
  });

  it("offers links only for web addresses and opens them through the opener", async () => {
    routes["/messages"] = () => ({
      messages: [
        msg(4, { link_url: "https://tavelund.test/a", read_at: "x" }),
        msg(3, { link_url: "javascript:alert(1)", read_at: "x" }),
        msg(2, { link_url: "file:///etc/passwd", read_at: "x" }),
        msg(1, { link_url: "http://[bad", read_at: "x" }),
      ],
    });
    shell.on("plugin:opener|open_url", () => null);
    render(<View />);
    await flush();
    const buttons = screen.getAllByText("在系统浏览器中打开");
    expect(buttons).toHaveLength(1);
    fireEvent.click(buttons[0]);
    await flush();
    expect(shell.callsOf("plugin:opener|open_url")[0].args).toEqual({ url: "https://tavelund.test/a" });

    shell.on("plugin:opener|open_url", () => {
      throw "no browser";
    });
    fireEvent.click(buttons[0]);
    await flush();
    expect(screen.getByText("无法打开系统浏览器，请稍后重试")).toBeTruthy();
  });

  it("shows the load error with a retry, and the empty state", async () => {
    routes["/messages"] = () => json(503, { error: "DOWN", message: "维护中" });
    render(<View />);
    await flush();
    expect(screen.getByText("维护中")).toBeTruthy();
    routes["/messages"] = () => ({ messages: [] });
    fireEvent.click(screen.getByText("重试"));
    await flush();
    expect(screen.getByText("暂无消息")).toBeTruthy();
  });
});
