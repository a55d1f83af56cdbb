import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus } from "../shell/eventBus";
import { resetAiHostForTests } from "./aiHost";
import { ALERT_FACT_OUTBOX_PREFIX, drainAlertFactOutbox, enqueueAlertFact, readOutbox, resetAlertFactOutboxForTests } from "./alertFactOutbox";
import { clearMarketDataCacheForTests, collectAiMarketData, resolveStockReference } from "./marketData";

const MOUTAI = { code: "600519", name: "贵州茅台", market: "sh", instrumentType: "stock" };
const ETF = { code: "510300", name: "沪深300ETF", market: "sh", instrumentType: "etf" };

function deepBundle(code = "600519") {
  return {
    kind: "deepFinancials",
    code,
    market: "sh",
    name: "贵州茅台",
    dataDate: "2026-03-30",
    periods: [{ period: "2025" }],
    dividends: [],
    sources: [],
    missingSections: [],
    warnings: [],
    valuation: null,
    degraded: false,
    isStale: false,
  };
}

function structured(kind: string) {
  return { kind, code: "600519", market: "sh", name: "", dataDate: "2026-05-06", source: { url: "https://e.example" }, records: [{ a: 1, b: { nested: true }, c: Number.NaN }, { d: [] }] };
}

describe("stock references in questions", () => {
  it.each([
    ["深度分析一下 600519", [MOUTAI], MOUTAI],
    ["看看000001", [], { code: "000001", name: "000001", market: "sz", instrumentType: "stock" }],
    ["sh000001 怎么样", [], { code: "000001", name: "000001", market: "sh", instrumentType: "stock" }],
    ["SZ-000858", [], { code: "000858", name: "000858", market: "sz", instrumentType: "stock" }],
    ["订单号 16005190 的问题", [MOUTAI], null],
    ["贵州茅台的资金流", [MOUTAI, ETF], MOUTAI],
    ["我的股票今天怎么了", [MOUTAI], MOUTAI],
    ["我的股票今天怎么了", [MOUTAI, ETF], null],
    ["00700 腾讯", [], null],
  ])("%s", (question, refs, expected) => {
    expect(resolveStockReference(question, refs)).toEqual(expected);
  });
});

describe("collectAiMarketData", () => {
  let invoke: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    clearMarketDataCacheForTests();
    invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === "fetch_financial_reports") return deepBundle(String(args.code));
      return structured(cmd.replace("fetch_", ""));
    });
    resetAiHostForTests({ invoke: invoke as never, isDesktopShell: () => true });
  });
  afterEach(() => resetAiHostForTests());

  it("sends one deep-financials bundle for a deep-analysis question, cached for five minutes", async () => {
    const first = await collectAiMarketData("深度分析一下 600519", [MOUTAI]);
    expect(first).toHaveLength(1);
    expect(first[0]).toMatchObject({ kind: "deepFinancials", code: "600519", name: "贵州茅台" });
    expect(invoke).toHaveBeenCalledWith("fetch_financial_reports", { code: "600519", market: "sh", periods: 12 });
    first[0].name = "changed by the caller";
    const second = await collectAiMarketData("请帮我深度分析 600519", [MOUTAI]);
    expect(second[0].name).toBe("贵州茅台");
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("asks the commands the question's words name, keeping plain record values", async () => {
    const data = await collectAiMarketData("贵州茅台的资金流和龙虎榜", [MOUTAI]);
    expect(data.map((d) => d.kind)).toEqual(["fund_flow", "dragon_tiger"]);
    expect(data[0]).toMatchObject({ name: "贵州茅台", source: { name: "东方财富" }, records: [{ a: 1 }] });
    expect(await collectAiMarketData("600519 的 roe", [MOUTAI])).toHaveLength(1);
  });

  it("sends nothing for ETFs, foreign codes, rejected commands or outside the shell", async () => {
    expect(await collectAiMarketData("沪深300ETF的资金流", [ETF])).toEqual([]);
    expect(await collectAiMarketData("00700 资金流", [])).toEqual([]);
    invoke.mockRejectedValue("source down");
    expect(await collectAiMarketData("600519 资金流", [MOUTAI])).toEqual([]);
    resetAiHostForTests({ invoke: invoke as never, isDesktopShell: () => false });
    expect(await collectAiMarketData("600519 资金流", [MOUTAI])).toEqual([]);
  });
});

describe("the alert-fact outbox", () => {
  const batch = (eventKey: string) => ({ userId: "u1", eventKey, items: [{ ruleId: 1, code: "600519" }] });
  let answers: Array<number>;
  let posted: string[];

  beforeEach(() => {
    localStorage.clear();
    resetAlertFactOutboxForTests();
    answers = [];
    posted = [];
    resetAiHostForTests({
      account: {
        getAccessToken: () => "tok",
        getSession: async () => ({ data: { session: { access_token: "tok", user: { id: "u1" } } } }),
        authenticatedFetch: async (_path, init) => {
          posted.push(JSON.parse(String(init?.body)).items[0].rule_id);
          const status = answers.shift() ?? 200;
          const body = status === 200 ? { message: { id: posted.length, role: "assistant", content: "{}", status: "done", created_at: "" } } : { error: "X" };
          return new Response(JSON.stringify(body), { status });
        },
      },
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => resetAiHostForTests());

  function store(...keys: string[]) {
    localStorage.setItem(ALERT_FACT_OUTBOX_PREFIX + "u1", JSON.stringify(keys.map(batch)));
  }

  it("drops a batch the service refuses with 409 and sends the next at once", async () => {
    store("k1", "k2");
    answers = [409, 200];
    const bus = createEventBus();
    const created: unknown[] = [];
    bus.subscribe("ai.message-created", (payload) => void created.push(payload));
    await drainAlertFactOutbox("u1", bus);
    expect(posted).toHaveLength(2);
    expect(created).toEqual([{ userId: "u1", message: expect.objectContaining({ id: 2 }) }]);
    expect(localStorage.getItem(ALERT_FACT_OUTBOX_PREFIX + "u1")).toBeNull();
  });

  it("keeps every batch after a server failure and stores a repeated event once", async () => {
    store("k1");
    answers = [503, 503];
    await enqueueAlertFact(batch("k2"), createEventBus());
    await enqueueAlertFact(batch("k2"), createEventBus());
    expect(readOutbox("u1").map((b) => b.eventKey)).toEqual(["k1", "k2"]);
    expect(posted).toHaveLength(2);
  });

  it("holds the outbox in memory while storage refuses writes", async () => {
    answers = [503];
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await enqueueAlertFact(batch("k1"), createEventBus());
    expect(readOutbox("u1").map((b) => b.eventKey)).toEqual(["k1"]);
    setItem.mockRestore();
    await drainAlertFactOutbox("u1", createEventBus());
    expect(readOutbox("u1")).toEqual([]);
  });

  it("sends nothing for another user's session", async () => {
    store("k1");
    await drainAlertFactOutbox("u2", createEventBus());
    expect(posted).toEqual([]);
  });
});
