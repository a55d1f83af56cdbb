import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus, EventBusProvider, type EventBus } from "../shell/eventBus";
import { AiPanel, type AiPanelProps } from "./AiPanel";
import { resetAiHostForTests } from "./aiHost";
import { splitAnswerSources } from "./answerSources";
import { AI_DISCLAIMER, AI_DISCLAIMER_ACK_PREFIX, AI_UNFINISHED_NOTICE } from "./constants";
import { clearMarketDataCacheForTests } from "./marketData";
import { alertFactFixture, deepAnalysisFixture, stockAnomalyFixture } from "./testing/structuredFixtures";

type Answer = (body: Record<string, unknown>, init: RequestInit) => Response | Promise<Response>;

interface Service {
  chat: Answer;
  history: Array<Record<string, unknown>>;
  requests: Array<{ path: string; body: Record<string, unknown> | null }>;
  ack: () => Response;
  opened: string[];
}

let service: Service;

function json(body: unknown, status = 200) {
  return new Response(JSON.stringify(body), { status });
}

/** A body whose chunks the test pushes one by one. */
function controlledStream() {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  const encoder = new TextEncoder();
  return {
    response: new Response(body),
    push: (text: string) => controller.enqueue(encoder.encode(text)),
    close: () => controller.close(),
  };
}

// The chat answers with a controlled stream that ends when the request is aborted (a stop).
function stoppableChat() {
  const stream = controlledStream();
  service.chat = (_body, init) => {
    init.signal?.addEventListener("abort", () => stream.close());
    return stream.response;
  };
  return stream;
}

const sse = (...events: unknown[]) => events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join("");

function installService(userId = "u1") {
  service = {
    chat: () => new Response(sse({ delta: "好" }, { done: true, id: 1, status: "done", content: "好" })),
    history: [],
    requests: [],
    ack: () => json({}),
    opened: [],
  };
  resetAiHostForTests({
    account: {
      getAccessToken: () => "tok",
      getSession: async () => ({ data: { session: { access_token: "tok", user: { id: userId } } } }),
      authenticatedFetch: async (path, init = {}) => {
        const body = typeof init.body === "string" ? JSON.parse(init.body) : null;
        service.requests.push({ path, body });
        if (path.startsWith("/ai/history")) return json({ messages: service.history, has_more: false });
        if (path === "/ai/quota") return json({ used: 1, limit: 20 });
        if (path === "/ai/ack-disclaimer") return service.ack();
        if (path === "/ai/chat") return service.chat(body, init);
        return json({ error: "NOT_FOUND" }, 404);
      },
    },
    isDesktopShell: () => true,
    invoke: (async () => {
      throw new Error("no market data here");
    }) as never,
    openUrlInShell: async (url) => void service.opened.push(url),
  });
}

function props(overrides: Partial<AiPanelProps> = {}): AiPanelProps {
  return {
    userId: "u1",
    authenticated: true,
    briefings: [],
    briefingsLoading: false,
    hasWatchlist: true,
    stockReferences: [],
    prefill: null,
    anomaly: { active: true, alerts: [], loading: false, loadingMore: false, historyAllowed: true, hasMore: false, onLoadMore: vi.fn(), onMarkRead: vi.fn() },
    onPrefillConsumed: vi.fn(),
    onMarkBriefingRead: vi.fn(),
    onRequireLogin: vi.fn(),
    onGoAdd: vi.fn(),
    ...overrides,
  };
}

function renderPanel(overrides: Partial<AiPanelProps> = {}, bus: EventBus = createEventBus()) {
  const all = props(overrides);
  const view = render(
    <EventBusProvider bus={bus}>
      <AiPanel {...all} />
    </EventBusProvider>,
  );
  return { ...view, props: all, bus };
}

const composer = () => screen.getByLabelText("向 AI 提问") as HTMLTextAreaElement;

async function ask(text: string) {
  fireEvent.change(composer(), { target: { value: text } });
  fireEvent.keyDown(composer(), { key: "Enter" });
}

const chatBodies = () => service.requests.filter((r) => r.path === "/ai/chat").map((r) => r.body);

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem(AI_DISCLAIMER_ACK_PREFIX + "u1", "1");
  clearMarketDataCacheForTests();
  installService();
  Object.defineProperty(navigator, "clipboard", { value: { writeText: vi.fn(async () => {}) }, configurable: true });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetAiHostForTests();
});

describe("AiPanel conversation", () => {
  it("shows the answer growing while it streams, then the disclaimer and copy button", async () => {
    const stream = controlledStream();
    service.chat = () => stream.response;
    const bus = createEventBus();
    const completed: unknown[] = [];
    bus.subscribe("ai.query-completed", (p) => void completed.push(p));
    renderPanel({}, bus);
    await waitFor(() => expect(screen.getByText("我是Tavelund AI")).toBeTruthy());

    await ask("  今天大盘怎么样  ");
    await waitFor(() => expect(screen.getByText("正在为您准备精确的信息…")).toBeTruthy());
    expect(screen.getByLabelText("停止生成")).toBeTruthy();
    expect(composer().disabled).toBe(true);

    await act(async () => stream.push(sse({ delta: "大盘" })));
    await waitFor(() => expect(screen.getByText("大盘")).toBeTruthy());
    await act(async () => stream.push(sse({ delta: "上涨" })));
    await waitFor(() => expect(screen.getByText("大盘上涨")).toBeTruthy());
    expect(screen.queryByText(AI_DISCLAIMER)).toBeNull();

    await act(async () => stream.push(sse({ done: true, id: "m9", status: "done", content: "大盘上涨。" })));
    await waitFor(() => expect(screen.getByText(AI_DISCLAIMER)).toBeTruthy());
    expect(screen.getByText("大盘上涨。")).toBeTruthy();
    expect(chatBodies()).toEqual([{ message: "今天大盘怎么样" }]);
    expect(completed).toEqual([{ queryId: "m9", latencyMs: expect.any(Number) }]);

    fireEvent.click(screen.getByText("复制回答"));
    await waitFor(() => expect(screen.getByText("已复制")).toBeTruthy());
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith("大盘上涨。");
  });

  it("sends 200 characters but not 201 or blanks, and one question at a time", async () => {
    const stream = controlledStream();
    service.chat = () => stream.response;
    renderPanel();
    await waitFor(() => expect(screen.getByText("我是Tavelund AI")).toBeTruthy());
    await ask(" ".repeat(5));
    await ask("问".repeat(201));
    // The Enter that ends a composition commits the word; it sends nothing.
    fireEvent.change(composer(), { target: { value: "问题" } });
    fireEvent.keyDown(composer(), { key: "Enter", isComposing: true });
    fireEvent.keyDown(composer(), { key: "Enter", keyCode: 229 });
    expect(chatBodies()).toHaveLength(0);
    await ask("问".repeat(200));
    await waitFor(() => expect(chatBodies()).toHaveLength(1));
    await ask("第二个问题");
    expect(chatBodies()).toHaveLength(1);
  });

  it("stops without failing: the partial text stays with 已停止 and no retry", async () => {
    const stream = stoppableChat();
    renderPanel();
    await ask("问题");
    await act(async () => stream.push(sse({ delta: "一半" })));
    await waitFor(() => expect(screen.getByText("一半")).toBeTruthy());
    fireEvent.click(screen.getByLabelText("停止生成"));
    await waitFor(() => expect(screen.getByText("已停止")).toBeTruthy());
    expect(screen.getByText("一半")).toBeTruthy();
    expect(screen.queryByText("生成失败 · 点击重试")).toBeNull();
    expect(composer().disabled).toBe(false);
  });

  // Cut points of a text still arriving: the end that is not whole yet (a
  // marker's first characters, an open bold, a bare list mark, an open link)
  // is held back while it streams and after a stop; a last line of the
  // answer's own that only starts with "<" or contains a whole link stays.
  // Shown: the answer's text content without white space; copied: null when
  // nothing whole is left to copy.
  const HEAD = "答案正文。\n";
  it.each([
    ["inside the marker's name", HEAD + "<S", "答案正文。", "答案正文。"],
    ["inside the marker's name, further", HEAD + "<SOU", "答案正文。", "答案正文。"],
    ["before the marker's bracket", HEAD + "<SOURCES", "答案正文。", "答案正文。"],
    ["after the marker's line", HEAD + "<SOURCES>\n", "答案正文。", "答案正文。"],
    ["in a line that only starts with <", HEAD + "<5% 的仓位", "答案正文。<5%的仓位", "答案正文。\n<5% 的仓位"],
    ["inside the source heading", HEAD + "## 来", "答案正文。", "答案正文。"],
    ["inside the source heading's note", HEAD + "来源（公开", "答案正文。", "答案正文。"],
    ["inside **…", HEAD + "\n**要", "答案正文。", "答案正文。"],
    ["inside **… after a whole run", HEAD + "**要点**在于**资", "答案正文。要点在于", "答案正文。\n**要点**在于"],
    ["at the first * of a pair", HEAD + "重点*", "答案正文。重点", "答案正文。\n重点"],
    ["after a whole bold run", HEAD + "**要点**", "答案正文。要点", "答案正文。\n**要点**"],
    ["after a list mark", HEAD + "- ", "答案正文。", "答案正文。"],
    ["after a list mark's dash", HEAD + "- 一\n-", "答案正文。一", "答案正文。\n- 一"],
    ["inside ** in a list item", HEAD + "- **要", "答案正文。", "答案正文。"],
    ["inside a link's text", HEAD + "看 [演示资", "答案正文。看", "答案正文。\n看"],
    ["after a link's text", HEAD + "看 [演示资讯]", "答案正文。看", "答案正文。\n看"],
    ["inside a link's address", HEAD + "看 [演示资讯](https://news.tav", "答案正文。看", "答案正文。\n看"],
    ["after a whole link", HEAD + "看 [演示资讯](https://news.tavelund.test/today)", "答案正文。看[演示资讯](https://news.tavelund.test/today)",
      "答案正文。\n看 [演示资讯](https://news.tavelund.test/today)"],
    ["before anything whole", "**要", "", null],
  ])("a stream cut %s shows and copies only whole text", async (_where, delta, shown, copied) => {
    const stream = stoppableChat();
    renderPanel();
    await ask("问题");
    await act(async () => stream.push(sse({ delta })));
    const answer = () => [...document.querySelectorAll<HTMLElement>(".ai-message-assistant")].pop();
    const shownText = () => (answer()?.querySelector(".ai-answer")?.textContent ?? "").replace(/\s+/g, "");
    await waitFor(() => expect(answer()?.dataset.status).toBe("streaming"));
    expect(shownText()).toBe(shown);

    const user = userEvent.setup();
    await user.click(screen.getByLabelText("停止生成"));
    await waitFor(() => expect(answer()?.dataset.status).toBe("stopped"));
    expect(shownText()).toBe(shown);
    expect(within(answer()!).getByText("已停止")).toBeTruthy();
    const copy = within(answer()!).queryByText("复制回答");
    if (copied === null) {
      expect(copy).toBeNull();
      return;
    }
    await user.click(copy!);
    await waitFor(() => expect(screen.getByText("已复制")).toBeTruthy());
    expect(await navigator.clipboard.readText()).toBe(copied);
  });

  it("shows and copies a whole answer as its completion carries it, unfinished marks included", async () => {
    const content = "答案正文。\n**要\n-\n看 [演示资讯](https://news.tav";
    const stream = controlledStream();
    service.chat = () => stream.response;
    const { container } = renderPanel();
    await ask("问题");
    await act(async () => stream.push(sse({ delta: content })));
    await waitFor(() => expect(container.querySelector(".ai-message-assistant")?.getAttribute("data-status")).toBe("streaming"));
    await act(async () => stream.push(sse({ done: true, id: 4, status: "done", content })));
    await waitFor(() => expect(screen.getByText(AI_DISCLAIMER)).toBeTruthy());
    expect(container.querySelector(".ai-answer")?.textContent?.replace(/\s+/g, "")).toBe(content.replace(/\s+/g, ""));
    const user = userEvent.setup();
    await user.click(screen.getByText("复制回答"));
    await waitFor(() => expect(screen.getByText("已复制")).toBeTruthy());
    expect(await navigator.clipboard.readText()).toBe(content);
  });

  // The demo's answers end with one source line; a stop may cut it anywhere.
  // Only a source line whose line break arrived is a source.
  const LINE = "- [演示资讯](https://news.tavelund.test/today)";
  const WHOLE = "答案正文。\n\n来源\n- news.tavelund.test: https://news.tavelund.test/today";
  it.each([
    ["inside the address", `<SOURCES>\n${LINE.slice(0, LINE.indexOf("tav") + 3)}`, [], "答案正文。"],
    ["before the closing bracket", `<SOURCES>\n${LINE.slice(0, -1)}`, [], "答案正文。"],
    ["after the line, before its break", `<SOURCES>\n${LINE}`, [], "答案正文。"],
    ["after the line's break", `<SOURCES>\n${LINE}\n`, ["news.tavelund.test"], WHOLE],
    ["inside a second line", `<SOURCES>\n${LINE}\n- [另一家](https://other.tav`, ["news.tavelund.test"], WHOLE],
  ])("a stop %s shows and copies only whole source lines", async (_where, tail, hosts, copied) => {
    const stream = stoppableChat();
    renderPanel();
    await ask("问题");
    await act(async () => stream.push(sse({ delta: "答案正文。\n" + tail })));
    await waitFor(() => expect(screen.getByText("答案正文。")).toBeTruthy());
    const buttons = () => screen.queryAllByLabelText(/^打开来源：/).map((b) => b.textContent);
    // While it streams, the line still arriving is no button either.
    expect(buttons()).toEqual(hosts);
    const user = userEvent.setup();
    await user.click(screen.getByLabelText("停止生成"));
    await waitFor(() => expect(screen.getByText("已停止")).toBeTruthy());
    expect(buttons()).toEqual(hosts);
    expect(screen.queryByText(/^来源\(/)?.textContent ?? null).toBe(hosts.length ? `来源(${hosts.length})` : null);
    await user.click(screen.getByText("复制回答"));
    await waitFor(() => expect(screen.getByText("已复制")).toBeTruthy());
    expect(await navigator.clipboard.readText()).toBe(copied);
  });

  it("takes the last source line as whole once the stream's completion arrives", async () => {
    const stream = controlledStream();
    service.chat = () => stream.response;
    renderPanel();
    await ask("问题");
    await act(async () => stream.push(sse({ delta: `答案正文。\n<SOURCES>\n${LINE}` })));
    await waitFor(() => expect(screen.getByText("答案正文。")).toBeTruthy());
    expect(screen.queryByText(/^来源\(/)).toBeNull();
    await act(async () => stream.push(sse({ done: true, id: 3, status: "done", content: `答案正文。\n<SOURCES>\n${LINE}` })));
    await waitFor(() => expect(screen.getByText("来源(1)")).toBeTruthy());
    const user = userEvent.setup();
    await user.click(screen.getByLabelText("打开来源：news.tavelund.test"));
    await waitFor(() => expect(service.opened).toEqual(["https://news.tavelund.test/today"]));
    await user.click(screen.getByText("复制回答"));
    await waitFor(() => expect(screen.getByText("已复制")).toBeTruthy());
    expect(await navigator.clipboard.readText()).toBe(WHOLE);
  });

  it("turns a broken stream into a retry that asks again with the same question", async () => {
    service.chat = () => new Response(sse({ delta: "半截" }));
    renderPanel();
    await ask("再问一次");
    await waitFor(() => expect(screen.getByText("生成失败 · 点击重试")).toBeTruthy());
    service.chat = () => new Response(sse({ done: true, id: 2, status: "blocked", content: "无法回答" }));
    fireEvent.click(screen.getByText("生成失败 · 点击重试"));
    await waitFor(() => expect(screen.getByText("无法回答")).toBeTruthy());
    expect(chatBodies()).toEqual([{ message: "再问一次" }, { message: "再问一次" }]);
    expect(screen.getAllByText("生成失败 · 点击重试")).toHaveLength(1);
    expect(screen.getByText(AI_DISCLAIMER)).toBeTruthy();
  });

  it("shows the answer of a stream whose lines end with CR alone", async () => {
    const crOnly = sse({ delta: "半" }, { done: true, id: 8, status: "done", content: "完整回答" }).replace(/\n/g, "\r");
    service.chat = () => new Response(crOnly);
    renderPanel();
    await ask("问题");
    await waitFor(() => expect(screen.getByText("完整回答")).toBeTruthy());
    expect(screen.queryByText("生成失败 · 点击重试")).toBeNull();
    expect(screen.getByText(AI_DISCLAIMER)).toBeTruthy();
  });

  it("blocks sending after a 402 until local midnight plus 100 ms", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    vi.setSystemTime(new Date(2026, 4, 6, 23, 59, 0));
    service.chat = () => json({ error: "AI_QUOTA_EXCEEDED", message: "用完了" }, 402);
    renderPanel();
    await ask("问题");
    await waitFor(() => expect(composer().placeholder).toBe("今日次数已用完"));
    expect(screen.getByText(/今日 AI 次数已用完/)).toBeTruthy();
    expect(composer().disabled).toBe(true);

    await act(async () => vi.advanceTimersByTime(60_000));
    expect(composer().placeholder).toBe("今日次数已用完");
    await act(async () => vi.advanceTimersByTime(100));
    await waitFor(() => expect(composer().placeholder).toBe("尽管问…"));
  });

  it("merges history and announced messages by service id", async () => {
    service.history = [
      { id: 1, role: "user", content: "旧问题", status: "done", created_at: "2026-05-01T01:00:00Z" },
      { id: 2, role: "assistant", content: "旧回答", status: "done", created_at: "2026-05-01T01:00:05Z" },
    ];
    const { bus } = renderPanel();
    await waitFor(() => expect(screen.getByText("旧回答")).toBeTruthy());
    const fact = { id: 3, role: "assistant", content: "提醒解读", status: "done", created_at: "2026-05-06T02:00:00Z" } as const;
    act(() => {
      bus.publish("ai.message-created", { userId: "u1", message: fact });
      bus.publish("ai.message-created", { userId: "u1", message: fact });
      bus.publish("ai.message-created", { userId: "u2", message: { ...fact, id: 4, content: "别人的" } });
    });
    expect(screen.getAllByText("提醒解读")).toHaveLength(1);
    expect(screen.queryByText("别人的")).toBeNull();
    expect(screen.getByText("上滑查看历史记录")).toBeTruthy();
  });

  it("shows a deep-analysis answer as its card and copies the card's text", async () => {
    const content = JSON.stringify(deepAnalysisFixture());
    service.chat = () => new Response(sse({ delta: content.slice(0, 20) }, { done: true, id: 5, status: "done", content }));
    renderPanel();
    await ask("深度分析一下 600519");
    await waitFor(() => expect(document.querySelector(".deep-analysis-card")).not.toBeNull());
    expect(screen.getByText("AI · 深度分析")).toBeTruthy();
    expect(screen.getAllByText("数据齐全")).toHaveLength(7);
    fireEvent.click(screen.getByText("复制回答"));
    await waitFor(() => expect(navigator.clipboard.writeText).toHaveBeenCalled());
    expect(vi.mocked(navigator.clipboard.writeText).mock.calls[0][0]).toMatch(/^贵州茅台（SH600519）\n报告依据：2025 年报/);
  });

  it("renders service text as text and opens only web links, through the shell", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const answer = '<img src=x onerror="alert(1)"> **要点**\n<SOURCES>\n- [报道](https://news.example.cn/a#frag)\n- 备用 http://plain.example.cn/b\n- 坏的 javascript:alert(1)';
    service.chat = () => new Response(sse({ done: true, id: 6, status: "done", content: answer }));
    renderPanel();
    await ask("新闻");
    await waitFor(() => expect(screen.getByText("来源(1)")).toBeTruthy());
    expect(document.querySelector(".ai-panel img")).toBeNull();
    expect(screen.getByText(/<img src=x/)).toBeTruthy();
    fireEvent.click(screen.getByLabelText("打开来源：news.example.cn"));
    await waitFor(() => expect(service.opened).toEqual(["https://news.example.cn/a"]));
    expect(open).not.toHaveBeenCalled();
  });
});

// A structured answer arrives as JSON text; until its completion it is no card
// and no text either: while it streams it is being prepared, and a stop
// leaves a note in its place. Nothing of its JSON is shown or copied.
describe("a structured answer before its completion", () => {
  // As a service may write it: every character beyond ASCII as a \u escape.
  const asciiJson = (value: unknown) =>
    JSON.stringify(value).replace(/[\u0080-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
  const DOCUMENT = asciiJson(deepAnalysisFixture());
  const PREPARING = "正在为您准备精确的信息…";
  const lastAnswer = () => [...document.querySelectorAll<HTMLElement>(".ai-message-assistant")].pop();
  const noJson = (text: string | null | undefined) => expect(text ?? "").not.toMatch(/[{}"\\]|kind|deep_analysis/);

  async function streamAndStop(user: ReturnType<typeof userEvent.setup>, stream: ReturnType<typeof controlledStream>, part: string) {
    await act(async () => stream.push(sse({ delta: part })));
    await waitFor(() => expect(lastAnswer()?.dataset.status).toBe("streaming"));
    expect(lastAnswer()?.textContent).toBe(PREPARING);
    const answer = within(lastAnswer()!);
    expect(answer.queryByText("复制回答")).toBeNull();

    await user.click(screen.getByLabelText("停止生成"));
    await waitFor(() => expect(lastAnswer()?.dataset.status).toBe("stopped"));
    const shown = lastAnswer()?.textContent;
    noJson(shown);
    expect(shown).toMatch(new RegExp(`^${AI_UNFINISHED_NOTICE}已停止复制回答`));
    await user.click(answer.getByText("复制回答"));
    await waitFor(() => expect(answer.getByText("已复制")).toBeTruthy());
    const copied = await navigator.clipboard.readText();
    noJson(copied);
    expect(copied).toBe(AI_UNFINISHED_NOTICE);
  }

  it.each([
    ["at the first {, after white space", "\n  {"],
    ["inside a string", DOCUMENT.slice(0, DOCUMENT.indexOf('"deep_an') + 8)],
    ["inside an escape", DOCUMENT.slice(0, DOCUMENT.indexOf("\\u") + 3)],
    ["between layers", DOCUMENT.slice(0, DOCUMENT.indexOf('{"id":"moat_roic"'))],
    ["one character before the end", DOCUMENT.slice(0, -1)],
  ])("cut %s: prepared while it streams, a note once stopped", async (_where, part) => {
    const stream = stoppableChat();
    renderPanel();
    const user = userEvent.setup();
    await user.type(composer(), "深度分析一下 600519{Enter}");
    await streamAndStop(user, stream, part);
  });

  // Every kind, wherever a question comes from: the composer above, a
  // briefing's follow-up, a card's follow-up.
  it.each([
    ["price_alert_fact", "a briefing's follow-up", JSON.stringify(alertFactFixture())],
    ["stock_anomaly", "a stock-anomaly card's follow-up", JSON.stringify(stockAnomalyFixture())],
  ])("a %s asked from %s streams prepared and stops into the note", async (kind, _from, whole) => {
    service.history = [
      { id: 1, role: "assistant", content: JSON.stringify(stockAnomalyFixture()), status: "done", created_at: "2026-05-06T01:00:00Z" },
    ];
    const briefing = { day: "2026-05-06", slot: "am", title: "早盘速览", content: "市场平稳", points: [], sources: [], unread: false };
    const stream = stoppableChat();
    renderPanel({ briefings: [briefing] });
    const user = userEvent.setup();
    await screen.findByText("资金明细");
    if (kind === "price_alert_fact") {
      await user.click(screen.getByText("追问 ↳"));
      await user.type(screen.getByPlaceholderText("对这条速览有疑问?直接问"), "提醒怎么样了{Enter}");
    } else {
      await user.click(screen.getByText("资金明细"));
    }
    await waitFor(() => expect(chatBodies()).toHaveLength(1));
    await streamAndStop(user, stream, whole.slice(0, Math.floor(whole.length / 2)));
  });

  it("gives the card once the whole document's completion arrives", async () => {
    const stream = controlledStream();
    service.chat = () => stream.response;
    renderPanel();
    const user = userEvent.setup();
    await user.type(composer(), "深度分析一下 600519{Enter}");
    const half = Math.floor(DOCUMENT.length / 2);
    await act(async () => stream.push(sse({ delta: DOCUMENT.slice(0, half) }, { delta: DOCUMENT.slice(half) })));
    await waitFor(() => expect(lastAnswer()?.dataset.status).toBe("streaming"));
    expect(lastAnswer()?.textContent).toBe(PREPARING);
    await act(async () => stream.push(sse({ done: true, id: 7, status: "done", content: DOCUMENT })));
    await waitFor(() => expect(lastAnswer()?.querySelector(".deep-analysis-card")).not.toBeNull());
    expect(screen.queryByText(PREPARING)).toBeNull();
    await user.click(screen.getByText("复制回答"));
    await waitFor(() => expect(screen.getByText("已复制")).toBeTruthy());
    expect(await navigator.clipboard.readText()).toMatch(/^贵州茅台（SH600519）\n报告依据：2025 年报/);
  });

  // Only the completion tells: text that began like a document and is none is shown as text.
  it.each([
    ["prose that starts with {", "{注意} 这是一段普通回答。"],
    ["a document that fails validation", JSON.stringify({ ...stockAnomalyFixture(), points: [] })],
  ])("%s is shown and copied as text once complete", async (_what, content) => {
    const stream = controlledStream();
    service.chat = () => stream.response;
    renderPanel();
    const user = userEvent.setup();
    await user.type(composer(), "问题{Enter}");
    await act(async () => stream.push(sse({ delta: content.slice(0, 6) })));
    await waitFor(() => expect(lastAnswer()?.dataset.status).toBe("streaming"));
    expect(lastAnswer()?.textContent).toBe(PREPARING);
    await act(async () => stream.push(sse({ done: true, id: 8, status: "done", content })));
    await waitFor(() => expect(lastAnswer()?.dataset.status).toBe("done"));
    expect(lastAnswer()?.querySelector(".ai-answer")?.textContent).toBe(content);
    expect(screen.getByText(AI_DISCLAIMER)).toBeTruthy();
    await user.click(screen.getByText("复制回答"));
    await waitFor(() => expect(screen.getByText("已复制")).toBeTruthy());
    expect(await navigator.clipboard.readText()).toBe(content);
  });
});

describe("the disclaimer", () => {
  it("stays until the service confirms, then is remembered for the user", async () => {
    localStorage.clear();
    service.ack = () => json({ error: "DOWN" }, 503);
    renderPanel();
    fireEvent.click(screen.getByText("我知道了"));
    await waitFor(() => expect(screen.getByText("确认失败，请检查网络后重试")).toBeTruthy());
    service.ack = () => json({});
    fireEvent.click(screen.getByText("我知道了"));
    await waitFor(() => expect(screen.queryByText("使用前请知悉")).toBeNull());
    expect(localStorage.getItem(AI_DISCLAIMER_ACK_PREFIX + "u1")).toBe("1");
  });
});

describe("splitAnswerSources", () => {
  it.each([
    ["正文\n## 信息来源（部分）：\n- https://a.example/x", "正文", ["https://a.example/x"]],
    ["正文\n来源:\n* [甲](https://a.example/x)\n- 乙 https://a.example/x#dup", "正文", ["https://a.example/x"]],
    ["只有正文，提到来源二字\n", "只有正文，提到来源二字", []],
  ])("%j", (text, body, urls) => {
    const split = splitAnswerSources(text);
    expect([split.body, split.sources.map((s) => s.url)]).toEqual([body, urls]);
  });
});

describe("AiPanel timeline scrolling", () => {
  function anomalyItem(id: number, createdAt: string) {
    return { id, type: "limit_up", code: "600519", summary: `贵州茅台 涨停 ${id}`, created_at: createdAt, unread: true, read_at: null };
  }

  it("follows a newly placed anomaly panel to the bottom only when the user was there", async () => {
    service.history = [
      { id: 1, role: "user", content: "问题", status: "done", created_at: "2026-05-01T01:00:00Z" },
      { id: 2, role: "assistant", content: "回答", status: "done", created_at: "2026-05-01T01:00:05Z" },
    ];
    const base = props();
    const tree = (alerts: ReturnType<typeof anomalyItem>[]) => (
      <EventBusProvider bus={createEventBus()}>
        <AiPanel {...base} anomaly={{ ...base.anomaly, alerts }} />
      </EventBusProvider>
    );
    const view = render(tree([]));
    await waitFor(() => expect(screen.getByText("回答")).toBeTruthy());
    // The list's layout, as a window 200 px high would give it.
    const list = document.querySelector(".ai-chat-list") as HTMLElement;
    let contentHeight = 300;
    Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => contentHeight });
    Object.defineProperty(list, "clientHeight", { configurable: true, get: () => 200 });
    const scrollTo = (top: number) => {
      list.scrollTop = top;
      fireEvent.scroll(list);
    };

    scrollTo(100); // at the bottom
    contentHeight = 350;
    view.rerender(tree([anomalyItem(7, "2026-05-06T02:00:00Z")]));
    expect(screen.getByText(/异动盯梢/)).toBeTruthy();
    expect(list.scrollTop).toBe(350);

    scrollTo(40); // read further up
    contentHeight = 350;
    view.rerender(tree([anomalyItem(8, "2026-05-06T03:00:00Z"), anomalyItem(7, "2026-05-06T02:00:00Z")]));
    expect(list.scrollTop).toBe(40);
  });
});
