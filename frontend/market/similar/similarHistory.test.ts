import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../desktop/bridge", () => ({ invoke: vi.fn(), isDesktopShell: vi.fn(() => true) }));

import { invoke, isDesktopShell } from "../../desktop/bridge";
import { loadHistoricalNews } from "./historicalNews";
import { buildOverlayPath } from "./overlayPath";
import { buildSimilarHistoryPrompt } from "./prompt";
import { chinaDateText, findSimilarHistory, type SimilarHistoryMatch } from "./similarHistory";

const DAY = 86_400_000;
const START = Date.parse("2024-01-01T07:00:00Z");

function series(closes: number[]) {
  return closes.map((close, i) => ({ ts: START + i * DAY, close }));
}

function wavy(n: number) {
  return series(Array.from({ length: n }, (_, i) => 10 + Math.sin(i * 0.7) + i * 0.01));
}

describe("findSimilarHistory", () => {
  it.each([
    [39, 19],
    [40, 20],
    [16, 8],
  ])("%i day bars compare stretches of %i bars", (n, length) => {
    const bars = wavy(n);
    const match = findSimilarHistory(bars, 20)!;
    expect(match.overlayPoints).toHaveLength(length);
    expect(match.currentStartTs).toBe(bars[n - length].ts);
    expect(match.currentEndTs).toBe(bars[n - 1].ts);
    expect(match.sourceEndTs - match.sourceStartTs).toBe((length - 1) * DAY);
    expect(match.sourceEndTs).toBeLessThan(match.currentStartTs);
  });

  it("finds nothing with 15 bars, and ignores closes of 0 before choosing the window", () => {
    expect(findSimilarHistory(wavy(15), 20)).toBeNull();
    const withZeros = [...wavy(16), { ts: START + 100 * DAY, close: 0 }];
    expect(findSimilarHistory(withZeros, 20)!.overlayPoints).toHaveLength(8);
  });

  it("a flat series matches its oldest stretch, drawn flat at today's first close", () => {
    const match = findSimilarHistory(series(Array(30).fill(12.5)), 8)!;
    expect(match.sourceStartTs).toBe(START);
    expect(new Set(match.overlayPoints.map((p) => p.value))).toEqual(new Set([12.5]));
  });

  it("of two earlier stretches at equal distance the older wins; the overlay scales the shape to today", () => {
    // Two identical rises of 8 bars, then a flat gap, then the latest rise at a higher level.
    const rise = [10, 11, 12, 13, 14, 15, 16, 17];
    const bars = series([...rise, ...rise, 5, 5, 5, 5, 5, 5, 5, 5, ...rise.map((c) => c * 2)]);
    const match = findSimilarHistory(bars, 8)!;
    expect(match.sourceStartTs).toBe(START);
    expect(match.overlayPoints.map((p) => Number(p.value.toFixed(6)))).toEqual(rise.map((c) => c * 2));
  });
});

describe("loadHistoricalNews", () => {
  beforeEach(() => {
    vi.mocked(invoke).mockReset();
    vi.mocked(isDesktopShell).mockReturnValue(true);
  });

  it("asks for China dates a week either side and lists at most six, nearest first, stable on ties", async () => {
    const at = Date.parse("2024-03-10T16:30:00Z"); // 2024-03-11 in China
    const item = (id: string, offset: number, extra: Record<string, unknown> = {}) => ({ id, title: ` ${id} `, publishedAt: at + offset, source: "", ...extra });
    vi.mocked(invoke).mockResolvedValue([
      item("far", 6 * DAY),
      item("before", -DAY),
      item("after", DAY),
      item("exact", 0, { category: " 年报 " }),
      null,
      item("", 0),
      item("zero", -at),
      item("b", 2 * DAY),
      item("c", 3 * DAY),
      item("d", 4 * DAY),
    ]);
    const news = await loadHistoricalNews("600519", at);
    expect(invoke).toHaveBeenCalledWith("fetch_stock_news", { code: "600519", startDate: "2024-03-04", endDate: "2024-03-18" });
    expect(news.map((n) => n.id)).toEqual(["exact", "before", "after", "b", "c", "d"]);
    expect(news[0]).toEqual({ id: "exact", title: "exact", publishedAt: at, source: "东方财富公告", category: "年报" });
  });

  it("fails with the exact texts", async () => {
    await expect(loadHistoricalNews("00700", START)).rejects.toThrow("股票代码格式无效");
    await expect(loadHistoricalNews("600519", Number.NaN)).rejects.toThrow("历史日期无效");
    vi.mocked(invoke).mockResolvedValue({ list: [] });
    await expect(loadHistoricalNews("600519", START)).rejects.toThrow("历史资讯返回格式异常");
    vi.mocked(isDesktopShell).mockReturnValue(false);
    await expect(loadHistoricalNews("600519", START)).rejects.toThrow("历史资讯仅在桌面客户端中可用");
  });
});

describe("buildSimilarHistoryPrompt", () => {
  const match: SimilarHistoryMatch = {
    sourceStartTs: Date.parse("2023-05-04T07:00:00Z"),
    sourceEndTs: Date.parse("2023-06-01T07:00:00Z"),
    currentStartTs: 0,
    currentEndTs: 0,
    overlayPoints: [],
  };
  const news = (title: string) => [{ id: "1", title, publishedAt: 1, source: "s", category: "" }];

  it("names the stretch and the first two titles without the stock's name prefix", () => {
    const twoTitles = [...news("贵州茅台：年度报告"), { id: "2", title: "贵州茅台:分红公告", publishedAt: 2, source: "s", category: "" }, { id: "3", title: "第三条", publishedAt: 3, source: "s", category: "" }];
    expect(buildSimilarHistoryPrompt({ name: "贵州茅台", code: "600519" }, "day", match, twoTitles)).toBe(
      "请只回顾公开事实，不预测：贵州茅台(600519)当前日K形态与2023-05-04至2023-06-01最相似。同期公告：年度报告；分红公告。请说明当时发生了什么，不讨论后续收益、上涨概率或未来方向。",
    );
    expect(buildSimilarHistoryPrompt({ name: "X", code: "1" }, "week", match, [])).toContain("周K形态与2023-05-04至2023-06-01最相似。同期未检索到公开公告。请说明");
  });

  it("cuts a long middle to the room left, with an ellipsis, and never exceeds 200 code units", () => {
    const base = buildSimilarHistoryPrompt({ name: "", code: "" }, "day", match, []);
    const fixed = base.length - "同期未检索到公开公告。".length;
    // A name that leaves exactly 10 units of room for the middle.
    const name = "名".repeat(200 - fixed - 10);
    const prompt = buildSimilarHistoryPrompt({ name, code: "" }, "day", match, news("一二三四五六七八九十十一"));
    expect(prompt).toContain("同期公告：一二三四…请说明");
    expect(prompt.length).toBe(200);
    const huge = buildSimilarHistoryPrompt({ name: "😀".repeat(150), code: "600519" }, "day", match, news("很长"));
    expect(huge.length).toBe(200);
  });
});

describe("overlay path and dates", () => {
  it("writes M then L commands with one decimal and skips points without finite pixels", () => {
    expect(buildOverlayPath([{ x: 1, y: 2.25 }, { x: Number.NaN, y: 1 }, { y: 3 }, { x: 10.04, y: 20 }])).toBe("M1.0,2.3 L10.0,20.0");
    expect(chinaDateText(Date.parse("2024-03-10T16:00:00Z"))).toBe("2024-03-11");
  });
});
