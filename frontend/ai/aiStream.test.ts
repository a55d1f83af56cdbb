import { afterEach, describe, expect, it } from "vitest";
import { AiApiError, requestAiJson } from "./aiApi";
import { resetAiHostForTests } from "./aiHost";
import { MAX_EVENT_LENGTH, readChatStream, streamAiChat } from "./aiStream";

// A recorded answer: CRLF line ends, a comment-only event, a multi-line data
// event and multi-byte text that chunking cuts inside a character.
const RECORDED =
  ": keep-alive\r\n\r\n" +
  'data: {"delta":"贵州茅台"}\r\n\r\n' +
  "event: message\r\n" +
  'data: {"delta":\r\n' +
  'data:   "今天上涨"}\r\n\r\n' +
  'data: {"done":true,"id":42,"status":"done","content":"贵州茅台今天上涨。"}\r\n\r\n' +
  'data: {"delta":"never read"}\r\n\r\n';

function streamOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(chunk);
      controller.close();
    },
  });
}

function chunked(bytes: Uint8Array, size: number): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += size) out.push(bytes.slice(at, at + size));
  return out;
}

async function read(chunks: Uint8Array[]) {
  const deltas: string[] = [];
  const completion = await readChatStream(streamOf(chunks), { onDelta: (d) => deltas.push(d) });
  return { deltas, completion };
}

async function failure(promise: Promise<unknown>): Promise<AiApiError> {
  try {
    await promise;
  } catch (error) {
    if (error instanceof AiApiError) return error;
    throw error;
  }
  throw new Error("expected a failure");
}

const encode = (text: string) => new TextEncoder().encode(text);

describe("the chat event stream", () => {
  it("gives the same answer for every chunking", async () => {
    const bytes = encode(RECORDED);
    const firstCr = RECORDED.indexOf("\r\n", 20) + 1; // a cut between CR and LF
    const crSplit = encode(RECORDED.slice(0, firstCr)).length;
    // The format ends lines with CR LF, LF or CR alone.
    const crOnly = encode(RECORDED.replace(/\r\n/g, "\r"));
    const lfOnly = encode(RECORDED.replace(/\r\n/g, "\n"));
    const chunkings = {
      whole: [bytes],
      oneByte: chunked(bytes, 1),
      twoBytes: chunked(bytes, 2),
      splitCrLf: [bytes.slice(0, crSplit), bytes.slice(crSplit)],
      crOnly: [crOnly],
      crOnlyOneByte: chunked(crOnly, 1),
      lfOnly: chunked(lfOnly, 3),
    };
    for (const [name, chunks] of Object.entries(chunkings)) {
      const { deltas, completion } = await read(chunks);
      expect({ name, deltas, completion }).toEqual({
        name,
        deltas: ["贵州茅台", "今天上涨"],
        completion: { done: true, id: 42, status: "done", content: "贵州茅台今天上涨。" },
      });
    }
  });

  it("reads a completion whose CR line ends are the last bytes of the stream", async () => {
    const text = 'data: {"delta":"好"}\r\rdata: {"done":true,"id":3,"status":"done","content":"好"}\r\r';
    for (const chunks of [[encode(text)], chunked(encode(text), 1)]) {
      expect((await read(chunks)).completion.id).toBe(3);
    }
  });

  it("fails when the stream ends without a completed completion event", async () => {
    const unfinished = 'data: {"delta":"半"}\n\ndata: {"done":true,"id":1,"status":"done","content":"半"}';
    expect((await failure(read([encode(unfinished)]))).code).toBe("AI_INCOMPLETE_STREAM");
    expect((await failure(read([encode('data: {"delta":"半"}\n\n')]))).message).toBe("生成意外中断，请重试");
  });

  it("reads one event up to its longest length over many chunks, and fails one character past it", async () => {
    const done = 'data: {"done":true,"id":7,"status":"done","content":"长"}\n\n';
    const eventOf = (length: number) => {
      const frame = 'data: {"delta":""}';
      return 'data: {"delta":"' + "长".repeat(length - frame.length) + '"}';
    };
    const longest = await read(chunked(encode(eventOf(MAX_EVENT_LENGTH) + "\r\n\r\n" + done), 64 * 1024));
    expect(longest.deltas[0].length).toBe(MAX_EVENT_LENGTH - 'data: {"delta":""}'.length);
    expect(longest.completion.id).toBe(7);

    const over = await failure(read(chunked(encode(eventOf(MAX_EVENT_LENGTH + 1) + "\n\n" + done), 64 * 1024)));
    expect([over.code, over.message, over.status]).toEqual(["AI_INVALID_SSE", "流式响应格式异常", 200]);
  });

  it("fails a stream that never ends its event, and stops reading it", async () => {
    const chunk = encode("x".repeat(64 * 1024));
    let pulled = 0;
    let cancelled = false;
    const endless = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(encode('data: {"delta":"开始"}\n\ndata: '));
      },
      async pull(controller) {
        // A turn of the event loop per chunk, as from a network, so that a
        // reader that never fails meets the test's time limit.
        await new Promise((resolve) => setTimeout(resolve, 0));
        pulled += 1;
        controller.enqueue(chunk);
      },
      cancel() {
        cancelled = true;
      },
    });
    const deltas: string[] = [];
    const error = await failure(readChatStream(endless, { onDelta: (d) => deltas.push(d) }));
    expect([error.code, error.message, error.status]).toEqual(["AI_INVALID_SSE", "流式响应格式异常", 200]);
    expect(deltas).toEqual(["开始"]);
    expect(cancelled).toBe(true);
    // Failed as soon as the event passed its limit, not at some later chunk.
    expect(pulled).toBeLessThanOrEqual(MAX_EVENT_LENGTH / chunk.length + 2);
  });

  it.each([
    ["data: {oops}\n\n", "AI_INVALID_SSE", "流式响应格式异常"],
    ["data: [1]\n\n", "AI_INVALID_SSE", "流式响应字段异常"],
    ['data: {"done":true,"id":null,"status":"done","content":""}\n\n', "AI_INVALID_SSE", "流式响应字段异常"],
    ['data: {"error":"AI_MODEL_BUSY"}\n\n', "AI_MODEL_BUSY", "生成失败"],
    ['data: {"error":"AI_BLOCKED","message":"内容不合规"}\n\n', "AI_BLOCKED", "内容不合规"],
  ])("refuses %j", async (stream, code, message) => {
    const error = await failure(read([encode(stream)]));
    expect([error.code, error.message, error.status]).toEqual([code, message, 200]);
  });
});

describe("AI requests", () => {
  afterEach(() => resetAiHostForTests());

  function host(answer: (path: string, init: RequestInit) => Response | Promise<Response>) {
    const calls: Array<{ path: string; init: RequestInit }> = [];
    resetAiHostForTests({
      account: {
        getSession: async () => ({ data: { session: null } }),
        getAccessToken: () => "tok",
        authenticatedFetch: async (path, init = {}) => {
          calls.push({ path, init });
          return answer(path, init);
        },
      },
    });
    return calls;
  }

  it("sends the question with its stock, market data and briefing, bearer and event-stream headers", async () => {
    const calls = host(() => new Response('data: {"done":true,"id":"m1","status":"blocked","content":"无法回答"}\n\n'));
    const stock = { code: "600519", name: "贵州茅台", market: "sh", instrumentType: "stock" };
    const reply = await streamAiChat("问题", { day: "2026-05-06", slot: "am" }, [{ kind: "fund_flow" }], stock, {
      onDelta: () => {},
    });
    expect(reply.status).toBe("blocked");
    const headers = new Headers(calls[0].init.headers);
    expect([calls[0].path, headers.get("Accept"), headers.get("Authorization")]).toEqual([
      "/ai/chat",
      "text/event-stream",
      "Bearer tok",
    ]);
    expect(JSON.parse(String(calls[0].init.body))).toEqual({
      message: "问题",
      briefing: { day: "2026-05-06", slot: "am" },
      market_data: [{ kind: "fund_flow" }],
      stock,
    });

    await streamAiChat("ETF", null, [], { ...stock, instrumentType: "etf" }, { onDelta: () => {} });
    expect(JSON.parse(String(calls[1].init.body))).toEqual({ message: "ETF" });
  });

  it("turns failures into the documented errors", async () => {
    host(() => new Response(JSON.stringify({ error: "AI_QUOTA_EXCEEDED", message: "今日次数已用完", trace_id: "t9" }), { status: 402 }));
    const quota = await failure(streamAiChat("q", null, [], null, { onDelta: () => {} }));
    expect([quota.code, quota.message, quota.status, quota.traceId]).toEqual(["AI_QUOTA_EXCEEDED", "今日次数已用完", 402, "t9"]);

    host(() => new Response(null, { status: 200 }));
    expect((await failure(streamAiChat("q", null, [], null, { onDelta: () => {} }))).code).toBe("AI_EMPTY_STREAM");

    host(() => new Response("<html>", { status: 502 }));
    const html = await failure(requestAiJson("/ai/quota"));
    expect([html.code, html.message, html.status]).toEqual(["AI_INVALID_RESPONSE", "服务端返回格式异常", 502]);

    host(() => new Response("", { status: 503 }));
    expect((await failure(requestAiJson("/ai/quota"))).code).toBe("HTTP_503");

    host(() => Promise.reject(new TypeError("")));
    const offline = await failure(requestAiJson("/ai/quota"));
    expect([offline.code, offline.message, offline.status]).toEqual(["AI_NETWORK_ERROR", "网络连接失败", 0]);

    const abort = new DOMException("stopped", "AbortError");
    host(() => Promise.reject(abort));
    await expect(streamAiChat("q", null, [], null, { onDelta: () => {} })).rejects.toBe(abort);
  });
});
