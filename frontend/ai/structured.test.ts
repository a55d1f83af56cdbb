import { describe, expect, it } from "vitest";
import { MISSING_VALUE_TEXT, parseStructuredContent, type DeepAnalysisDocument, type StockAnomalyDocument } from "./structured";
import {
  alertFactCopyText,
  alertFactFollowUp,
  deepAnalysisCopyText,
  formatCnyAmount,
  formatPercentChange,
  stockAnomalyCopyText,
} from "./structuredText";
import { alertFactFixture, deepAnalysisFixture, stockAnomalyFixture } from "./testing/structuredFixtures";

type Doc = Record<string, any>;
const parse = (doc: unknown) => parseStructuredContent(JSON.stringify(doc));

function mutated(make: () => Doc, change: (doc: Doc) => void): Doc {
  const doc = make();
  change(doc);
  return doc;
}

describe("parseStructuredContent", () => {
  it("accepts one valid document of each kind, normalising texts and URLs", () => {
    const anomaly = parseStructuredContent(`  \n${JSON.stringify(stockAnomalyFixture())}`) as StockAnomalyDocument;
    expect(anomaly.kind).toBe("stock_anomaly");
    expect(anomaly.sources[0].url).toBe("https://data.example.cn/flow");
    expect(parse(deepAnalysisFixture())?.kind).toBe("deep_analysis");
    expect(parse(alertFactFixture())?.kind).toBe("price_alert_fact");

    const spaced = mutated(stockAnomalyFixture, (d) => {
      d.conclusion = "  放量\n\n  上涨 ";
      d.stock.name = "𠀀".repeat(70);
      d.extra = "dropped";
    });
    const doc = parse(spaced) as StockAnomalyDocument;
    expect(doc.conclusion).toBe("放量 上涨");
    expect(Array.from(doc.stock.name)).toHaveLength(60);
    expect("extra" in doc).toBe(false);
  });

  it("accepts the allowed variants", () => {
    const unknownStock = parse(mutated(deepAnalysisFixture, (d) => (d.stock = { code: " ", market: "", name: "x" })));
    expect((unknownStock as DeepAnalysisDocument).stock.code).toBe("");
    expect(parse(mutated(alertFactFixture, (d) => d.items.push({ ...d.items[0], triggeredAt: "2026-05-06T03:00:00Z" })))).not.toBeNull();
    expect(parse(mutated(deepAnalysisFixture, (d) => (d.dataDate = null)))).not.toBeNull();
  });

  const anomalyCases: Array<[string, (d: Doc) => void]> = [
    ["four points", (d) => d.points.pop()],
    ["two points of one dimension", (d) => (d.points[1].dimension = "price")],
    ["a source dataDate absent", (d) => delete d.sources[0].dataDate],
    ["an http source", (d) => (d.sources[0].url = "http://data.example.cn/flow")],
    ["a malformed source URL", (d) => (d.sources[0].url = "https//x")],
    ["a stock price absent", (d) => delete d.stock.price],
    ["a five-digit code", (d) => (d.stock.code = "60051")],
    ["a blank conclusion", (d) => (d.conclusion = "   ")],
    ["an unknown sentiment", (d) => (d.points[0].sentiment = "up")],
    ["chartData absent", (d) => delete d.points[1].chartData],
    ["an infinite-like value", (d) => (d.points[0].numbers[0].value = "1")],
    ["six follow-ups", (d) => (d.followUps = Array(6).fill(d.followUps[0]))],
    ["version 2", (d) => (d.version = 2)],
  ];
  const deepCases: Array<[string, (d: Doc) => void]> = [
    ["status available with a missing evidence", (d) => (d.layers[7].status = "available")],
    ["missing evidence with another value", (d) => (d.layers[7].evidence[0].value = "无")],
    ["missing evidence with a source", (d) => (d.layers[7].evidence[0].source = "年报")],
    ["present evidence with a null rawValue", (d) => (d.layers[0].evidence[0].rawValue = null)],
    ["code 600519 with an empty market", (d) => (d.stock.market = "")],
    ["layers out of order", (d) => ([d.layers[0], d.layers[1]] = [d.layers[1], d.layers[0]])],
    ["a layer with two questions", (d) => d.layers[2].questions.pop()],
    ["a wrong evidence count", (d) => d.layers[2].evidence.pop()],
    ["a source URL with a password", (d) => (d.sources[0].url = "https://a:b@reports.example.cn/x")],
    ["dataDate absent", (d) => delete d.dataDate],
    ["dataDate empty", (d) => (d.dataDate = " ")],
    ["another missing text", (d) => (d.missingValueText = "无")],
  ];
  const alertCases: Array<[string, (d: Doc) => void]> = [
    ["an upper-case eventKey", (d) => (d.eventKey = "A".repeat(64))],
    ["no items", (d) => (d.items = [])],
    ["a repeated ruleId and triggeredAt", (d) => d.items.push({ ...d.items[0] })],
    ["a zero target price", (d) => (d.items[0].targetPrice = 0)],
    ["an unreadable time", (d) => (d.items[0].createdAt = "not a time")],
    ["changePercent absent", (d) => delete d.items[0].changePercent],
    ["a Hong Kong market", (d) => (d.items[0].market = "hk")],
  ];

  it.each([
    ...anomalyCases.map(([name, change]) => [`stock_anomaly: ${name}`, mutated(stockAnomalyFixture, change)] as const),
    ...deepCases.map(([name, change]) => [`deep_analysis: ${name}`, mutated(deepAnalysisFixture, change)] as const),
    ...alertCases.map(([name, change]) => [`price_alert_fact: ${name}`, mutated(alertFactFixture, change)] as const),
  ])("refuses %s", (_name, doc) => {
    expect(parse(doc)).toBeNull();
  });

  it("takes prose, arrays and over-long texts as plain text", () => {
    expect(parseStructuredContent("今天大盘 {不是 JSON}")).toBeNull();
    expect(parseStructuredContent("[1]")).toBeNull();
    const valid = JSON.stringify(alertFactFixture());
    const padded = valid.slice(0, -1) + `,"pad":"${"x".repeat(250_001 - valid.length - 9)}"}`;
    expect(padded.length).toBe(250_001);
    expect(JSON.parse(padded).pad).toBeTruthy();
    expect(parseStructuredContent(padded)).toBeNull();
    expect(parseStructuredContent(padded.replace("x", ""))).not.toBeNull();
  });
});

describe("formats and copy texts", () => {
  it.each([
    [-123456789, "-1.23亿"],
    [56789, "+6万"],
    [999, "+999"],
    [0, "0"],
  ])("formatCnyAmount(%s) = %s", (value, text) => {
    expect(formatCnyAmount(value)).toBe(text);
  });

  it("formats percentages with a plus sign above zero", () => {
    expect([formatPercentChange(null), formatPercentChange(1.234), formatPercentChange(-0.5)]).toEqual(["无", "+1.23%", "-0.50%"]);
  });

  it("copies an anomaly with numbers, sources and the disclaimer", () => {
    const text = stockAnomalyCopyText(parse(stockAnomalyFixture()) as StockAnomalyDocument);
    expect(text.startsWith("贵州茅台（SH600519）\n最新价 1712.50，涨跌幅 +3.21%\n\n结论：放量上涨，主力资金净流入。\n- price 标签：price 说明（净额 +1.23亿）")).toBe(true);
    expect(text).toContain("- news 标签：news 说明\n");
    expect(text).toContain("\n\n来源\n- 东方财富 · 资金流向: https://data.example.cn/flow\n\n内容由 AI 生成");
  });

  it("copies a deep analysis with notes and dated sources", () => {
    const text = deepAnalysisCopyText(parse(deepAnalysisFixture()) as DeepAnalysisDocument);
    expect(text.startsWith("贵州茅台（SH600519）\n报告依据：2025 年报\n\n1. 能力圈｜数据齐全\n能力圈 关注点\n证据\n- 证据1：12.3%（报告期 2025 · 数据日 2026-03-30 · 年报）")).toBe(true);
    expect(text).toContain(`8. Bear case / 三问收口｜部分缺失\nBear case / 三问收口 关注点\n证据\n- 缺项：${MISSING_VALUE_TEXT}\n`);
    expect(text).toContain("\n\n来源\n- 巨潮 · 年报（2026-03-30）: https://reports.example.cn/600519.pdf\n\n");
  });

  it("copies alert facts and asks why the stock moved", () => {
    const doc = parse(mutated(alertFactFixture, (d) => d.items.push({ ...d.items[0], ruleId: "r2", condition: "below", changePercent: 0 })));
    if (doc?.kind !== "price_alert_fact") throw new Error("expected a fact");
    const created = new Date("2026-05-01T08:00:00.000Z");
    const md = `${created.getMonth() + 1}/${created.getDate()}`;
    expect(alertFactCopyText(doc)).toBe(
      `2 条价格提醒已触发\n📈 贵州茅台 已涨到 1712.50，触发你 ${md} 设的提醒（涨到 1700.00）\n📉 贵州茅台 已跌到 1712.50，触发你 ${md} 设的提醒（跌到 1700.00）`,
    );
    expect(doc.items.map(alertFactFollowUp)).toEqual(["贵州茅台(600519)今天为什么上涨？", "贵州茅台(600519)今天为什么出现异动？"]);
  });
});
