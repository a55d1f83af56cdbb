// One valid document of each structured kind, as the AI service writes them.

import { DEEP_ANALYSIS_LAYERS, MISSING_VALUE_TEXT } from "../structured";

export function alertFactFixture() {
  return {
    kind: "price_alert_fact",
    version: 1,
    eventKey: "a".repeat(64),
    occurredAt: "2026-05-06T02:15:00.000Z",
    items: [
      {
        ruleId: "r1",
        code: "600519",
        name: "贵州茅台",
        market: "sh",
        condition: "above",
        targetPrice: 1700,
        actualPrice: 1712.5,
        changePercent: 1.2,
        createdAt: "2026-05-01T08:00:00.000Z",
        triggeredAt: "2026-05-06T02:15:00.000Z",
      },
    ],
  };
}

const point = (dimension: string, extra: Record<string, unknown> = {}) => ({
  dimension,
  label: `${dimension} 标签`,
  text: `${dimension} 说明`,
  sentiment: "positive",
  numbers: [{ label: "净额", value: 123456789, display: "+1.23亿", unit: "CNY_AMOUNT", sentiment: "positive" }],
  chartData: null,
  ...extra,
});

export function stockAnomalyFixture() {
  return {
    kind: "stock_anomaly",
    version: 1,
    asOf: "2026-05-06 14:30",
    dataDate: "2026-05-06",
    conclusion: "放量上涨，主力资金净流入。",
    stock: { code: "600519", name: "贵州茅台", market: "sh", price: 1712.5, changePercent: 3.21, isStale: false },
    points: [
      point("price", {
        chartData: {
          title: "分时走势",
          type: "line",
          unit: "CNY",
          series: [
            { label: "09:30", value: 1680, sentiment: "neutral" },
            { label: "11:30", value: 1700, sentiment: "positive" },
            { label: "14:30", value: 1712.5, sentiment: "positive" },
          ],
        },
      }),
      point("sector"),
      point("fund_flow", {
        chartData: {
          title: "近五日主力净额",
          type: "bar",
          unit: "CNY_AMOUNT",
          series: [
            { label: "5/1", value: -2e7, sentiment: "negative" },
            { label: "5/6", value: 1.2e8, sentiment: "positive" },
          ],
        },
      }),
      point("news", { numbers: [] }),
      point("dragon_tiger", { sentiment: "missing", numbers: [] }),
    ],
    sources: [{ name: "东方财富 · 资金流向", url: "https://data.example.cn/flow#top", dataDate: null }],
    followUps: [{ id: "fund_flow_detail", label: "资金明细", prompt: "贵州茅台今天的主力资金明细？" }],
  };
}

export function deepAnalysisFixture() {
  return {
    kind: "deep_analysis",
    schemaVersion: 1,
    missingValueText: MISSING_VALUE_TEXT,
    stock: { code: "600519", market: "sh", name: "贵州茅台" },
    dataDate: "2025-12-31",
    reportBasis: "2025 年报",
    degraded: false,
    isStale: false,
    layers: DEEP_ANALYSIS_LAYERS.map((layerShape) => ({
      id: layerShape.id,
      order: layerShape.order,
      title: layerShape.title,
      status: layerShape.order === 8 ? "partial" : "available",
      focus: `${layerShape.title} 关注点`,
      evidence: Array.from({ length: layerShape.evidence }, (_, i) =>
        layerShape.order === 8 && i === 0
          ? { label: "缺项", value: MISSING_VALUE_TEXT, rawValue: null, period: null, dataDate: null, source: null, unit: "text", missing: true }
          : { label: `证据${i + 1}`, value: "12.3%", rawValue: 12.3, period: "2025", dataDate: "2026-03-30", source: "年报", unit: "percent", missing: false },
      ),
      questions: ["问题一", "问题二", "问题三"],
    })),
    sources: [{ name: "巨潮 · 年报", url: "https://reports.example.cn/600519.pdf", dataDate: "2026-03-30" }],
    warnings: [],
  };
}
