// Assistant answers that are JSON documents rather than prose: a price-alert
// acknowledgement, a stock-anomaly explanation and an eight-layer deep
// analysis. Every field is checked; one bad field makes the whole document
// invalid, and the message is then shown as plain text. The validators build
// new objects holding only the known members, so nothing unchecked from the
// service reaches the cards.

export const STRUCTURED_MAX_CHARS = 250_000;
export const MISSING_VALUE_TEXT = "未取到，以中报为准";

export type Sentiment = "positive" | "negative" | "neutral" | "missing";
export type AnomalyDimension = "price" | "sector" | "fund_flow" | "news" | "dragon_tiger";
export type AShareMarket = "sh" | "sz" | "bj";

export interface PriceAlertFactItem {
  ruleId: string;
  code: string;
  name: string;
  market: AShareMarket;
  condition: "above" | "below";
  targetPrice: number;
  actualPrice: number;
  changePercent: number | null;
  createdAt: string;
  triggeredAt: string;
}

export interface PriceAlertFactDocument {
  kind: "price_alert_fact";
  version: 1;
  eventKey: string;
  occurredAt: string;
  items: PriceAlertFactItem[];
}

export interface AnomalyNumber {
  label: string;
  value: number | null;
  display: string;
  unit: "CNY" | "CNY_AMOUNT" | "PERCENT" | "COUNT";
  sentiment: Sentiment;
}

export interface ChartItem {
  label: string;
  value: number | null;
  sentiment: Sentiment;
}

export interface ChartData {
  title: string;
  type: "line" | "bar" | "sector_bar";
  unit: "CNY" | "CNY_AMOUNT" | "PERCENT";
  series: ChartItem[];
}

export interface AnomalyPoint {
  dimension: AnomalyDimension;
  label: string;
  text: string;
  sentiment: Sentiment;
  numbers: AnomalyNumber[];
  chartData: ChartData | null;
}

export interface AnomalySource {
  name: string;
  url: string;
  dataDate: string | null;
}

export interface AnomalyFollowUp {
  id: "fund_flow_detail" | "sector_leaders" | "recent_dragon_tiger";
  label: string;
  prompt: string;
}

export interface StockAnomalyDocument {
  kind: "stock_anomaly";
  version: 1;
  asOf: string;
  dataDate: string;
  conclusion: string;
  stock: {
    code: string;
    name: string;
    market: AShareMarket;
    price: number | null;
    changePercent: number | null;
    isStale: boolean;
  };
  points: AnomalyPoint[];
  sources: AnomalySource[];
  followUps: AnomalyFollowUp[];
}

export type LayerStatus = "available" | "partial" | "missing";

export interface DeepEvidence {
  label: string;
  value: string;
  rawValue: number | string | null;
  period: string | null;
  dataDate: string | null;
  source: string | null;
  unit: "amount" | "percent" | "ratio" | "per10Shares" | "count" | "text";
  missing: boolean;
}

export interface DeepLayer {
  id: string;
  order: number;
  title: string;
  status: LayerStatus;
  focus: string;
  evidence: DeepEvidence[];
  questions: string[];
}

export interface DeepAnalysisDocument {
  kind: "deep_analysis";
  schemaVersion: 1;
  missingValueText: string;
  stock: { code: string; market: "" | AShareMarket; name: string };
  dataDate: string | null;
  reportBasis: string;
  degraded: boolean;
  isStale: boolean;
  layers: DeepLayer[];
  sources: AnomalySource[];
  warnings: string[];
}

export type StructuredContent = PriceAlertFactDocument | StockAnomalyDocument | DeepAnalysisDocument;

export const DEEP_ANALYSIS_LAYERS: ReadonlyArray<{ order: number; id: string; title: string; evidence: number }> = [
  { order: 1, id: "circle_of_competence", title: "能力圈", evidence: 3 },
  { order: 2, id: "moat_roic", title: "护城河 / ROIC", evidence: 4 },
  { order: 3, id: "earnings_quality", title: "盈利质量 / 杜邦 / 净现比", evidence: 6 },
  { order: 4, id: "growth_reinvestment", title: "成长 / 再投资", evidence: 4 },
  { order: 5, id: "capital_allocation", title: "资本配置", evidence: 4 },
  { order: 6, id: "valuation_cycle", title: "估值 / 周期正常化", evidence: 4 },
  { order: 7, id: "expectations_gap", title: "预期差", evidence: 4 },
  { order: 8, id: "bear_case_close", title: "Bear case / 三问收口", evidence: 4 },
];

// ---- field rules -------------------------------------------------------------

class Invalid extends Error {}

function fail(): never {
  throw new Invalid();
}

type Obj = Record<string, unknown>;

function object(value: unknown): Obj {
  if (typeof value !== "object" || value === null || Array.isArray(value)) fail();
  return value as Obj;
}

function has(obj: Obj, key: string): unknown {
  if (!Object.prototype.hasOwnProperty.call(obj, key)) fail();
  return obj[key];
}

function list(value: unknown, min: number, max: number): unknown[] {
  if (!Array.isArray(value) || value.length < min || value.length > max) fail();
  return value;
}

function exact<T>(value: unknown, expected: T): T {
  if (value !== expected) fail();
  return expected;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T {
  if (typeof value !== "string" || !(allowed as readonly string[]).includes(value)) fail();
  return value as T;
}

function bool(value: unknown): boolean {
  if (typeof value !== "boolean") fail();
  return value;
}

function finite(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) fail();
  return value;
}

function numberOrNull(value: unknown): number | null {
  return value === null ? null : finite(value);
}

/** White-space runs collapsed, trimmed, cut to n code points; empty is missing. */
export function normalizeText(value: unknown, max: number): string | null {
  if (typeof value !== "string") return null;
  const collapsed = value.replace(/\s+/gu, " ").trim();
  if (collapsed === "") return null;
  return Array.from(collapsed).slice(0, max).join("");
}

function text(value: unknown, max: number): string {
  return normalizeText(value, max) ?? fail();
}

function optionalText(value: unknown, max: number): string | null {
  if (value === null) return null;
  return text(value, max);
}

function timeText(value: unknown): string {
  if (typeof value !== "string" || value.length > 64 || Number.isNaN(Date.parse(value))) fail();
  return value;
}

function httpsUrl(value: unknown, allowCredentials = true): string {
  if (typeof value !== "string") fail();
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    fail();
  }
  if (url.protocol !== "https:") fail();
  if (!allowCredentials && (url.username !== "" || url.password !== "")) fail();
  url.hash = "";
  return url.toString();
}

function sixDigits(value: string): string {
  if (!/^\d{6}$/.test(value)) fail();
  return value;
}

const A_SHARE: readonly AShareMarket[] = ["sh", "sz", "bj"];
const SENTIMENTS: readonly Sentiment[] = ["positive", "negative", "neutral", "missing"];
const DIMENSIONS: readonly AnomalyDimension[] = ["price", "sector", "fund_flow", "news", "dragon_tiger"];

// ---- price_alert_fact ----------------------------------------------------------

function alertItem(raw: unknown): PriceAlertFactItem {
  const o = object(raw);
  return {
    ruleId: text(has(o, "ruleId"), 100),
    code: sixDigits(text(has(o, "code"), 6)),
    name: text(has(o, "name"), 60),
    market: oneOf(has(o, "market"), A_SHARE),
    condition: oneOf(has(o, "condition"), ["above", "below"] as const),
    targetPrice: positive(has(o, "targetPrice")),
    actualPrice: positive(has(o, "actualPrice")),
    changePercent: numberOrNull(has(o, "changePercent")),
    createdAt: timeText(has(o, "createdAt")),
    triggeredAt: timeText(has(o, "triggeredAt")),
  };
}

function positive(value: unknown): number {
  const n = finite(value);
  if (n <= 0) fail();
  return n;
}

function priceAlertFact(raw: Obj): PriceAlertFactDocument {
  exact(has(raw, "kind"), "price_alert_fact");
  exact(has(raw, "version"), 1);
  const eventKey = has(raw, "eventKey");
  if (typeof eventKey !== "string" || !/^[0-9a-f]{64}$/.test(eventKey)) fail();
  const items = list(has(raw, "items"), 1, 500).map(alertItem);
  const seen = new Set<string>();
  for (const item of items) {
    const key = JSON.stringify([item.ruleId, item.triggeredAt]);
    if (seen.has(key)) fail();
    seen.add(key);
  }
  return { kind: "price_alert_fact", version: 1, eventKey, occurredAt: timeText(has(raw, "occurredAt")), items };
}

// ---- stock_anomaly -------------------------------------------------------------

function source(raw: unknown, nameMax: number, dateMax: number, allowCredentials: boolean): AnomalySource {
  const o = object(raw);
  return {
    name: text(has(o, "name"), nameMax),
    url: httpsUrl(has(o, "url"), allowCredentials),
    dataDate: optionalText(has(o, "dataDate"), dateMax),
  };
}

function anomalyNumber(raw: unknown): AnomalyNumber {
  const o = object(raw);
  return {
    label: text(has(o, "label"), 40),
    value: numberOrNull(has(o, "value")),
    display: text(has(o, "display"), 40),
    unit: oneOf(has(o, "unit"), ["CNY", "CNY_AMOUNT", "PERCENT", "COUNT"] as const),
    sentiment: oneOf(has(o, "sentiment"), SENTIMENTS),
  };
}

function chartData(raw: unknown): ChartData | null {
  if (raw === null) return null;
  const o = object(raw);
  return {
    title: text(has(o, "title"), 60),
    type: oneOf(has(o, "type"), ["line", "bar", "sector_bar"] as const),
    unit: oneOf(has(o, "unit"), ["CNY", "CNY_AMOUNT", "PERCENT"] as const),
    series: list(has(o, "series"), 0, 100).map((item) => {
      const s = object(item);
      return {
        label: text(has(s, "label"), 40),
        value: numberOrNull(has(s, "value")),
        sentiment: oneOf(has(s, "sentiment"), SENTIMENTS),
      };
    }),
  };
}

function anomalyPoint(raw: unknown): AnomalyPoint {
  const o = object(raw);
  return {
    dimension: oneOf(has(o, "dimension"), DIMENSIONS),
    label: text(has(o, "label"), 40),
    text: text(has(o, "text"), 240),
    sentiment: oneOf(has(o, "sentiment"), SENTIMENTS),
    numbers: list(has(o, "numbers"), 0, 12).map(anomalyNumber),
    chartData: chartData(has(o, "chartData")),
  };
}

function stockAnomaly(raw: Obj): StockAnomalyDocument {
  exact(has(raw, "kind"), "stock_anomaly");
  exact(has(raw, "version"), 1);
  const s = object(has(raw, "stock"));
  const points = list(has(raw, "points"), 5, 5).map(anomalyPoint);
  if (new Set(points.map((p) => p.dimension)).size !== DIMENSIONS.length) fail();
  return {
    kind: "stock_anomaly",
    version: 1,
    asOf: text(has(raw, "asOf"), 40),
    dataDate: text(has(raw, "dataDate"), 20),
    conclusion: text(has(raw, "conclusion"), 240),
    stock: {
      code: sixDigits(text(has(s, "code"), 6)),
      name: text(has(s, "name"), 60),
      market: oneOf(has(s, "market"), A_SHARE),
      price: numberOrNull(has(s, "price")),
      changePercent: numberOrNull(has(s, "changePercent")),
      isStale: bool(has(s, "isStale")),
    },
    points,
    sources: list(has(raw, "sources"), 0, 20).map((item) => source(item, 80, 24, true)),
    followUps: list(has(raw, "followUps"), 0, 5).map((item) => {
      const f = object(item);
      return {
        id: oneOf(has(f, "id"), ["fund_flow_detail", "sector_leaders", "recent_dragon_tiger"] as const),
        label: text(has(f, "label"), 40),
        prompt: text(has(f, "prompt"), 200),
      };
    }),
  };
}

// ---- deep_analysis -------------------------------------------------------------

function evidence(raw: unknown): DeepEvidence {
  const o = object(raw);
  const rawValueIn = has(o, "rawValue");
  const rawValue =
    rawValueIn === null ? null : typeof rawValueIn === "number" ? finite(rawValueIn) : text(rawValueIn, 160);
  const item: DeepEvidence = {
    label: text(has(o, "label"), 80),
    value: text(has(o, "value"), 160),
    rawValue,
    period: optionalText(has(o, "period"), 40),
    dataDate: optionalText(has(o, "dataDate"), 40),
    source: optionalText(has(o, "source"), 160),
    unit: oneOf(has(o, "unit"), ["amount", "percent", "ratio", "per10Shares", "count", "text"] as const),
    missing: bool(has(o, "missing")),
  };
  if (item.missing) {
    if (item.value !== MISSING_VALUE_TEXT || item.rawValue !== null || item.source !== null) fail();
  } else if (item.value === MISSING_VALUE_TEXT || item.rawValue === null) {
    fail();
  }
  return item;
}

function layer(raw: unknown, index: number): DeepLayer {
  const layerShape = DEEP_ANALYSIS_LAYERS[index];
  const o = object(raw);
  exact(has(o, "id"), layerShape.id);
  exact(has(o, "order"), layerShape.order);
  exact(has(o, "title"), layerShape.title);
  const status = oneOf(has(o, "status"), ["available", "partial", "missing"] as const);
  const items = list(has(o, "evidence"), layerShape.evidence, layerShape.evidence).map(evidence);
  const present = items.filter((item) => !item.missing).length;
  const computed: LayerStatus = present === 0 ? "missing" : present === items.length ? "available" : "partial";
  if (status !== computed) fail();
  return {
    id: layerShape.id,
    order: layerShape.order,
    title: layerShape.title,
    status,
    focus: text(has(o, "focus"), 260),
    evidence: items,
    questions: list(has(o, "questions"), 3, 3).map((q) => text(q, 220)),
  };
}

function deepAnalysis(raw: Obj): DeepAnalysisDocument {
  exact(has(raw, "kind"), "deep_analysis");
  exact(has(raw, "schemaVersion"), 1);
  exact(has(raw, "missingValueText"), MISSING_VALUE_TEXT);
  const s = object(has(raw, "stock"));
  const codeIn = has(s, "code");
  if (typeof codeIn !== "string") fail();
  const code = codeIn.trim();
  if (code !== "") sixDigits(code);
  const market = oneOf(has(s, "market"), ["", ...A_SHARE] as const);
  if ((code === "") !== (market === "")) fail();
  return {
    kind: "deep_analysis",
    schemaVersion: 1,
    missingValueText: MISSING_VALUE_TEXT,
    stock: { code, market, name: text(has(s, "name"), 60) },
    dataDate: optionalText(has(raw, "dataDate"), 40),
    reportBasis: text(has(raw, "reportBasis"), 100),
    degraded: bool(has(raw, "degraded")),
    isStale: bool(has(raw, "isStale")),
    layers: list(has(raw, "layers"), 8, 8).map(layer),
    sources: list(has(raw, "sources"), 0, 20).map((item) => source(item, 100, 40, false)),
    warnings: list(has(raw, "warnings"), 0, 20).map((w) => text(w, 240)),
  };
}

// ---- entry point ----------------------------------------------------------------

function attempt<T>(validate: (raw: Obj) => T, raw: Obj): T | null {
  try {
    return validate(raw);
  } catch (error) {
    if (error instanceof Invalid) return null;
    throw error;
  }
}

/**
 * Whether a text, after white space, opens a JSON object: the one shape a
 * structured answer has, and so, for an answer still arriving, one that may
 * become a card.
 */
export function opensJsonDocument(text: string): boolean {
  return text.trimStart().startsWith("{");
}

/** The validated document of an answer text, or null when the text is prose or invalid. */
export function parseStructuredContent(content: unknown): StructuredContent | null {
  if (typeof content !== "string" || !opensJsonDocument(content)) return null;
  const trimmed = content.trim();
  if (trimmed.length > STRUCTURED_MAX_CHARS) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(trimmed);
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
  const raw = parsed as Obj;
  return attempt(stockAnomaly, raw) ?? attempt(deepAnalysis, raw) ?? attempt(priceAlertFact, raw);
}
