// Number formats, labels and the plain-text copies of the structured answers.

import { AI_DISCLAIMER } from "./constants";
import type {
  AnomalyPoint,
  DeepAnalysisDocument,
  DeepEvidence,
  LayerStatus,
  PriceAlertFactDocument,
  PriceAlertFactItem,
  StockAnomalyDocument,
} from "./structured";

export function formatPercentChange(value: number | null): string {
  if (value === null) return "无";
  return `${value > 0 ? "+" : ""}${value.toFixed(2)}%`;
}

export function formatCnyAmount(value: number): string {
  const sign = value > 0 ? "+" : value < 0 ? "-" : "";
  const size = Math.abs(value);
  if (size >= 1e8) return `${sign}${(size / 1e8).toFixed(2)}亿`;
  if (size >= 1e4) return `${sign}${(size / 1e4).toFixed(0)}万`;
  return `${sign}${size.toFixed(0)}`;
}

export function formatIndicatorValue(value: number, unit: string): string {
  if (unit === "PERCENT") return formatPercentChange(value);
  if (unit === "CNY_AMOUNT") return formatCnyAmount(value);
  return value.toFixed(2);
}

export function sentimentLabel(point: Pick<AnomalyPoint, "dimension" | "sentiment">): string {
  if (point.sentiment === "missing") return "无";
  if (point.sentiment === "neutral") return "中性";
  const up = point.sentiment === "positive";
  if (point.dimension === "fund_flow") return up ? "净流入" : "净流出";
  if (point.dimension === "dragon_tiger") return up ? "净买入" : "净卖出";
  return up ? "上涨" : "下跌";
}

function monthDay(at: Date): string {
  return `${at.getMonth() + 1}/${at.getDate()}`;
}

function hoursMinutes(at: Date): string {
  return `${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;
}

/** "HH:mm" today, else "M/D HH:mm" (local time). */
export function alertFactTime(iso: string, now: Date = new Date()): string {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return "";
  const today = at.toDateString() === now.toDateString();
  return today ? hoursMinutes(at) : `${monthDay(at)} ${hoursMinutes(at)}`;
}

export function alertFactHeading(document: PriceAlertFactDocument): string {
  const n = document.items.length;
  return n === 1 ? "价格提醒已触发" : `${n} 条价格提醒已触发`;
}

export function alertFactLine(item: PriceAlertFactItem): string {
  const above = item.condition === "above";
  const icon = above ? "📈" : "📉";
  const verb = above ? "涨到" : "跌到";
  const created = monthDay(new Date(item.createdAt));
  return `${icon} ${item.name} 已${verb} ${item.actualPrice.toFixed(2)}，触发你 ${created} 设的提醒（${verb} ${item.targetPrice.toFixed(2)}）`;
}

export function alertFactFollowUp(item: PriceAlertFactItem): string {
  const change = item.changePercent;
  const ask =
    change === null || change === 0 ? "今天为什么出现异动？" : change > 0 ? "今天为什么上涨？" : "今天为什么下跌？";
  return `${item.name}(${item.code})${ask}`;
}

export function alertFactCopyText(document: PriceAlertFactDocument): string {
  const lines = document.items.map(alertFactLine).join("\n");
  return document.items.length > 1 ? `${document.items.length} 条价格提醒已触发\n${lines}` : lines;
}

export function stockLabel(market: string, code: string): string {
  return `${market.toUpperCase()}${code}`;
}

export function stockAnomalyCopyText(document: StockAnomalyDocument): string {
  const { stock } = document;
  const quote =
    stock.price === null
      ? "最新价 无，涨跌幅 无"
      : `最新价 ${stock.price.toFixed(2)}，涨跌幅 ${formatPercentChange(stock.changePercent)}`;
  const points = document.points.map((point) => {
    const numbers = point.numbers.length
      ? `（${point.numbers.map((n) => `${n.label} ${n.display}`).join("；")}）`
      : "";
    return `- ${point.label}：${point.text}${numbers}`;
  });
  let text = `${stock.name}（${stockLabel(stock.market, stock.code)}）\n${quote}\n\n结论：${document.conclusion}\n${points.join("\n")}`;
  if (document.sources.length) {
    text += `\n\n来源\n${document.sources.map((s) => `- ${s.name}: ${s.url}`).join("\n")}`;
  }
  return `${text}\n\n${AI_DISCLAIMER}`;
}

export const LAYER_STATUS_LABELS: Record<LayerStatus, string> = {
  available: "数据齐全",
  partial: "部分缺失",
  missing: "数据缺失",
};

export function deepStockLabel(document: DeepAnalysisDocument): string {
  const { code, market } = document.stock;
  return code === "" || market === "" ? "未识别标的" : stockLabel(market, code);
}

export function evidenceNote(item: DeepEvidence): string {
  const parts: string[] = [];
  if (item.period) parts.push(`报告期 ${item.period}`);
  if (item.dataDate && item.dataDate !== item.period) parts.push(`数据日 ${item.dataDate}`);
  if (item.source) parts.push(item.source);
  return parts.join(" · ");
}

export function deepAnalysisCopyText(document: DeepAnalysisDocument): string {
  const layers = document.layers.map((layer) => {
    const lines = [`${layer.order}. ${layer.title}｜${LAYER_STATUS_LABELS[layer.status]}`, layer.focus, "证据"];
    for (const item of layer.evidence) {
      const note = evidenceNote(item);
      lines.push(`- ${item.label}：${item.value}${note ? `（${note}）` : ""}`);
    }
    lines.push("该想的问题", ...layer.questions.map((q) => `- ${q}`));
    return lines.join("\n");
  });
  let text = `${document.stock.name}（${deepStockLabel(document)}）\n报告依据：${document.reportBasis}\n\n${layers.join("\n\n")}`;
  if (document.warnings.length) text += `\n\n数据提示\n${document.warnings.map((w) => `- ${w}`).join("\n")}`;
  if (document.sources.length) {
    const lines = document.sources.map((s) => `- ${s.name}${s.dataDate ? `（${s.dataDate}）` : ""}: ${s.url}`);
    text += `\n\n来源\n${lines.join("\n")}`;
  }
  return `${text}\n\n${AI_DISCLAIMER}`;
}

/** Summary of a collapsed source list: "来源 · " + the first source's lead + " 等 n 条". */
export function sourcesSummary(sources: ReadonlyArray<{ name: string }>, fallback: string): string {
  const lead = sources.length ? sources[0].name.split("·")[0].trim() : fallback;
  return `来源 · ${lead}${sources.length > 1 ? ` 等 ${sources.length} 条` : ""}`;
}
