// The app's own market data sent along with a question about a stock: the
// stock is recognised in the question (a code, a watchlist name or "my
// stock"), and the back-end commands asked for what the question is about.
// Best effort throughout: anything that fails adds nothing.

import { parseLegacyStockCode } from "../market/assets";
import { monotonicNow } from "../market/monotonicClock";
import { aiHost } from "./aiHost";

export interface StockReference {
  code: string;
  name: string;
  market: string;
  instrumentType: string;
}

export const MARKET_DATA_CACHE_MS = 300_000;
const REPORT_PERIODS = 12;

export const MARKET_DATA_KEYWORDS: ReadonlyArray<{ kind: string; command: string; words: readonly string[] }> = [
  {
    kind: "financials",
    command: "fetch_financials",
    words: ["财报", "业绩", "营收", "净利润", "扣非", "毛利率", "净利率", "资产负债", "每股收益", "ROE", "一季报", "半年报", "三季报", "年报", "Q1", "Q2", "Q3", "Q4", "季度"],
  },
  { kind: "fund_flow", command: "fetch_fund_flow", words: ["资金流", "主力资金", "净流入", "净流出", "大单", "超大单"] },
  { kind: "dragon_tiger", command: "fetch_dragon_tiger", words: ["龙虎榜", "营业部", "机构席位"] },
];

const DEEP_ANALYSIS_PREFIX = /^\s*(?:(?:请|麻烦)\s*)?(?:帮我\s*)?(?:对\s*)?深度分析(?:一下)?/u;
const CODE_IN_TEXT = /(?<![0-9])(?:(sh|sz|bj)[. -]?)?([0-9]{6})(?![0-9])/iu;
const MY_STOCK_WORDS = ["我那只", "我的股票", "我的票", "刚才那只", "这只股票"];
const A_SHARE = new Set(["sh", "sz", "bj"]);

export function resolveStockReference(question: string, references: readonly StockReference[]): StockReference | null {
  const found = CODE_IN_TEXT.exec(question);
  if (found) {
    const written = found[1]?.toLowerCase() ?? null;
    const code = found[2];
    const known = references.find((ref) => ref.code === code && (written === null || ref.market === written));
    if (known) return known;
    const key = parseLegacyStockCode(code, written as "sh" | "sz" | "bj" | null);
    if (!key || !A_SHARE.has(key.market)) return null;
    return { code, name: code, market: key.market, instrumentType: key.instrumentType };
  }
  const named = references
    .filter((ref) => Array.from(ref.name).length >= 2 && question.includes(ref.name))
    .sort((a, b) => b.name.length - a.name.length);
  if (named.length) return named[0];
  if (references.length === 1 && MY_STOCK_WORDS.some((word) => question.includes(word))) return references[0];
  return null;
}

// ---- cache -----------------------------------------------------------------------

const cache = new Map<string, { fetchedAt: number; value: unknown }>();

export function clearMarketDataCacheForTests(): void {
  cache.clear();
}

function cached<T>(key: string, accept: (value: unknown) => boolean = () => true): T | null {
  const entry = cache.get(key);
  if (!entry || monotonicNow() - entry.fetchedAt >= MARKET_DATA_CACHE_MS || !accept(entry.value)) return null;
  return structuredClone(entry.value) as T;
}

function remember(key: string, value: unknown): void {
  cache.set(key, { fetchedAt: monotonicNow(), value: structuredClone(value) });
}

type Obj = Record<string, unknown>;

function isObject(value: unknown): value is Obj {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function cleanRecord(record: unknown): Obj | null {
  if (!isObject(record)) return null;
  const out: Obj = {};
  for (const [key, value] of Object.entries(record)) {
    const keep =
      value === null ||
      typeof value === "string" ||
      typeof value === "boolean" ||
      (typeof value === "number" && Number.isFinite(value));
    if (keep) out[key] = value;
  }
  return Object.keys(out).length ? out : null;
}

export async function loadStructuredMarketData(command: string, kind: string, stock: StockReference): Promise<Obj | null> {
  const key = `${command}:${stock.market}.${stock.code}`;
  const hit = cached<Obj>(key, (value) => isObject(value) && value.kind === kind);
  if (hit) return hit;
  let reply: unknown;
  try {
    reply = await aiHost().invoke(command, { code: stock.code, market: stock.market });
  } catch {
    return null;
  }
  if (!isObject(reply) || reply.kind !== kind || !Array.isArray(reply.records) || typeof reply.dataDate !== "string") {
    return null;
  }
  const source = reply.source;
  if (!isObject(source) || typeof source.url !== "string") return null;
  const records = reply.records.map(cleanRecord).filter((r): r is Obj => r !== null);
  if (!records.length) return null;
  const value: Obj = {
    kind,
    code: typeof reply.code === "string" ? reply.code : stock.code,
    market: typeof reply.market === "string" && A_SHARE.has(reply.market) ? reply.market : stock.market,
    name: typeof reply.name === "string" && reply.name !== "" ? reply.name : stock.name,
    dataDate: reply.dataDate,
    source: { name: typeof source.name === "string" ? source.name : "东方财富", url: source.url },
    records,
  };
  remember(key, value);
  return structuredClone(value);
}

function validDeepBundle(reply: unknown, stock: StockReference): reply is Obj {
  if (!isObject(reply)) return false;
  const periods = reply.periods;
  return (
    reply.kind === "deepFinancials" &&
    reply.code === stock.code &&
    reply.market === stock.market &&
    A_SHARE.has(stock.market) &&
    typeof reply.dataDate === "string" &&
    Array.isArray(periods) &&
    periods.length >= 1 &&
    periods.length <= REPORT_PERIODS &&
    ["dividends", "sources", "missingSections", "warnings"].every((key) => Array.isArray(reply[key])) &&
    (reply.valuation === null || isObject(reply.valuation)) &&
    typeof reply.degraded === "boolean" &&
    typeof reply.isStale === "boolean"
  );
}

export async function loadDeepFinancials(stock: StockReference): Promise<Obj | null> {
  const key = `fetch_financial_reports:${stock.market}.${stock.code}:${REPORT_PERIODS}`;
  const hit = cached<Obj>(key);
  if (hit) return hit;
  let reply: unknown;
  try {
    reply = await aiHost().invoke("fetch_financial_reports", {
      code: stock.code,
      market: stock.market,
      periods: REPORT_PERIODS,
    });
  } catch {
    return null;
  }
  if (!validDeepBundle(reply, stock)) return null;
  const ownName = stock.name.trim();
  const replyName = typeof reply.name === "string" ? reply.name.trim() : "";
  const name = ownName !== "" && ownName !== stock.code ? ownName : replyName !== "" ? replyName : stock.name;
  const value = { ...reply, code: stock.code, market: stock.market, name };
  remember(key, value);
  return structuredClone(value);
}

function matches(question: string, words: readonly string[], ignoreCase: boolean): boolean {
  const text = ignoreCase ? question.toLowerCase() : question;
  return words.some((word) => text.includes(ignoreCase ? word.toLowerCase() : word));
}

/** The list sent as market_data with a question. */
export async function collectAiMarketData(question: string, references: readonly StockReference[]): Promise<Obj[]> {
  if (!aiHost().isDesktopShell()) return [];
  const stock = resolveStockReference(question, references);
  if (!stock || stock.instrumentType !== "stock") return [];
  if (DEEP_ANALYSIS_PREFIX.test(question)) {
    const bundle = await loadDeepFinancials(stock);
    return bundle ? [bundle] : [];
  }
  const wanted = MARKET_DATA_KEYWORDS.filter((entry, index) => matches(question, entry.words, index === 0));
  const replies = await Promise.all(wanted.map((entry) => loadStructuredMarketData(entry.command, entry.kind, stock)));
  return replies.filter((reply): reply is Obj => reply !== null);
}
