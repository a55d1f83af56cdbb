import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Briefing } from "./aiApi";
import { resetAiHostForTests } from "./aiHost";
import { AnomalyChart, linePoints } from "./AnomalyCharts";
import { AnomalyPanel } from "./AnomalyPanel";
import { BriefingCard } from "./BriefingCard";
import { localDay } from "./constants";
import { useBriefings } from "./useBriefings";
import { useWatchlistSnapshotSync } from "./useWatchlistSnapshotSync";

interface Call {
  method: string;
  path: string;
  body: any;
}
let calls: Call[];
let answer: (call: Call) => Response;

beforeEach(() => {
  calls = [];
  answer = () => new Response("{}");
  resetAiHostForTests({
    account: {
      getAccessToken: () => "tok",
      getSession: async () => ({ data: { session: null } }),
      authenticatedFetch: async (path, init = {}) => {
        const call = { method: init.method ?? "GET", path, body: typeof init.body === "string" ? JSON.parse(init.body) : null };
        calls.push(call);
        return answer(call);
      },
    },
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetAiHostForTests();
});

const briefing = (slot: string, extra: Partial<Briefing> = {}): Briefing => ({
  day: localDay(),
  slot,
  title: `${slot} 标题`,
  content: "内容",
  points: ["第一条要点很长很长很长", "第二条"],
  sources: [{ name: "来源甲", url: "https://a.example/x" }],
  unread: false,
  ...extra,
});

describe("useBriefings", () => {
  it("falls back to yesterday when today has none, keeps malformed briefings harmless and polls every minute while shown", async () => {
    vi.useFakeTimers();
    const yesterday = localDay(new Date(Date.now() - 86_400_000));
    answer = (call) =>
      new Response(
        JSON.stringify({
          briefings: call.path.includes(yesterday)
            ? [{ ...briefing("close", { day: yesterday, unread: true }), points: "不是列表", title: { bad: 1 } }, { slot: "am" }]
            : [],
        }),
      );
    const { result } = renderHook(() => useBriefings(true, "u1"));
    expect(result.current.loading).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(result.current.briefings.map((b) => [b.day, b.title, b.points])).toEqual([[yesterday, "", []]]);
    expect(result.current.hasUnread).toBe(true);
    expect(calls.map((c) => c.path)).toEqual([`/ai/briefings?day=${localDay()}`, `/ai/briefings?day=${yesterday}`]);
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(calls).toHaveLength(4);

    act(() => result.current.markRead(yesterday, "close"));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(calls[4]).toMatchObject({ method: "POST", path: "/ai/briefings/mark-read", body: { day: yesterday, slot: "close" } });
    expect(result.current.hasUnread).toBe(false);
  });
});

describe("BriefingCard", () => {
  it("selects the latest slot, disables missing ones and sends a follow-up with its briefing", () => {
    const onFollowUp = vi.fn();
    const markRead = vi.fn();
    render(
      <BriefingCard briefings={[briefing("am"), briefing("noon", { unread: true })]} loading={false} signedIn markRead={markRead} onFollowUp={onFollowUp} />,
    );
    expect(screen.getByText("今日速览")).toBeTruthy();
    expect(screen.getByText("noon 标题")).toBeTruthy();
    const close = screen.getByLabelText("15:00 时段，尚未生成") as HTMLButtonElement;
    expect([close.disabled, close.title]).toEqual([true, "15:00 时段尚未生成"]);
    expect(markRead).toHaveBeenCalledWith(localDay(), "noon");
    expect(screen.getByText("第一条要点很长很")).toBeTruthy();

    fireEvent.click(screen.getByText("追问 ↳"));
    const input = screen.getByPlaceholderText("对这条速览有疑问?直接问");
    fireEvent.change(input, { target: { value: "  为什么  " } });
    // The Enter that ends a composition commits the word; it sends nothing.
    fireEvent.keyDown(input, { key: "Enter", isComposing: true });
    fireEvent.keyDown(input, { key: "Enter", keyCode: 229 });
    expect(onFollowUp).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onFollowUp).toHaveBeenCalledWith("为什么", { day: localDay(), slot: "noon" });
  });

  it("titles yesterday's briefings and shows nothing without any", () => {
    const { rerender, container } = render(
      <BriefingCard briefings={[briefing("am", { day: "2020-01-02" })]} loading={false} signedIn markRead={vi.fn()} onFollowUp={vi.fn()} />,
    );
    expect(screen.getByText("昨日速览")).toBeTruthy();
    rerender(<BriefingCard briefings={[]} loading={false} signedIn markRead={vi.fn()} onFollowUp={vi.fn()} />);
    expect(container.innerHTML).toBe("");
  });
});

describe("useWatchlistSnapshotSync", () => {
  const rows = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ code: String(600000 + i), market: "sh" })).concat([
      { code: "00700", market: "hk" },
      { code: "AAPL", market: "us" },
    ]);

  it("sends the first 50 A-share codes at once, then only changed codes 5 s after the last change", async () => {
    vi.useFakeTimers();
    const { rerender } = renderHook(({ list }) => useWatchlistSnapshotSync(list, true, true, "u1"), {
      initialProps: { list: rows(60) },
    });
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(calls).toHaveLength(1);
    expect(calls[0].body.codes).toHaveLength(50);
    expect(calls[0].body.codes[0]).toBe("sh600000");
    expect(calls[0].body.user_added_stock).toBe(false);

    rerender({ list: [...rows(60)].reverse().reverse() });
    await act(async () => vi.advanceTimersByTimeAsync(6_000));
    expect(calls).toHaveLength(1);

    rerender({ list: [{ code: "000001", market: "sz" }, ...rows(3)] });
    await act(async () => vi.advanceTimersByTimeAsync(4_000));
    rerender({ list: [{ code: "830799", market: "bj" }, ...rows(3)] });
    await act(async () => vi.advanceTimersByTimeAsync(4_999));
    expect(calls).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(calls[1].body.codes).toEqual(["bj830799", "sh600000", "sh600001", "sh600002"]);
  });
});

describe("anomaly charts and panel", () => {
  it("draws one line point at x 8 without an end dot, and nothing for a series without values", () => {
    expect(linePoints([{ label: "a", value: 5, sentiment: "neutral" }])).toEqual([{ x: 8, y: 10 }]);
    const { container, rerender } = render(
      <AnomalyChart chart={{ title: "走势", type: "line", unit: "CNY", series: [{ label: "a", value: 5, sentiment: "positive" }] }} />,
    );
    expect(container.querySelector("svg")?.getAttribute("aria-label")).toBe("走势折线图");
    expect(container.querySelector("circle")).toBeNull();
    rerender(<AnomalyChart chart={{ title: "走势", type: "bar", unit: "CNY", series: [{ label: "a", value: null, sentiment: "missing" }] }} />);
    expect(container.innerHTML).toBe("");
  });

  it("scales bars to the largest value with a tooltip in the chart's unit", () => {
    const { container } = render(
      <AnomalyChart
        chart={{ title: "主力", type: "bar", unit: "CNY_AMOUNT", series: [{ label: "5/1", value: -2e8, sentiment: "negative" }, { label: "5/6", value: 1e8, sentiment: "positive" }] }}
      />,
    );
    const bars = [...container.querySelectorAll("rect")];
    expect(bars.map((b) => [b.getAttribute("y"), b.getAttribute("height")])).toEqual([
      ["52.00", "38.00"],
      ["33.00", "19.00"],
    ]);
    expect(bars[0].textContent).toBe("5/1 -2.00亿");
  });

  it("asks for a watchlist when there is none, and marks items read when opened", () => {
    const item = { id: 7, type: "limit_up", code: "600519", summary: "涨停", created_at: "2026-05-06T02:00:00Z", unread: true, read_at: null };
    const markRead = vi.fn();
    const { rerender } = render(
      <AnomalyPanel active items={[item]} loadingMore={false} hasMore={false} hasWatchlist={false} loadMore={vi.fn()} markRead={markRead} />,
    );
    expect(screen.getByText("添加自选股后开始盯梢")).toBeTruthy();
    expect(screen.getByText("异动盯梢 · 涨停")).toBeTruthy();
    rerender(<AnomalyPanel active items={[item]} loadingMore={false} hasMore hasWatchlist loadMore={vi.fn()} markRead={markRead} />);
    fireEvent.click(screen.getByText("异动盯梢 · 涨停"));
    expect(markRead).toHaveBeenCalledWith([7]);
    expect(screen.getByText("05-06 10:00")).toBeTruthy();
    expect(screen.getByText("加载更多历史")).toBeTruthy();
  });
});

