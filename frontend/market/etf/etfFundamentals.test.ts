import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../desktop/bridge", () => ({
  invoke: vi.fn(),
  isDesktopShell: vi.fn(() => true),
}));

import { invoke, isDesktopShell } from "../../desktop/bridge";
import { isCalendarDate, loadEtfFundamentals, resetEtfFundamentalsCache, validateEtfFundamentals } from "./etfFundamentals";
import { ashareReply, SH_510300, unsupportedReply, US_QQQ } from "../../testing/etfTestBundles";

const invokeMock = vi.mocked(invoke);

describe("validateEtfFundamentals", () => {
  it("keeps a valid bundle with absent values left out", () => {
    const bundle = validateEtfFundamentals(ashareReply(), SH_510300);
    expect(bundle.name).toBe("沪深300ETF华泰柏瑞");
    expect(bundle.fees).toEqual({ managementFeePercent: 0.15, custodianFeePercent: 0.05 });
    expect("identifier" in bundle.holdings[0]).toBe(false);
    expect("dataDate" in bundle.sources[3]).toBe(false);
    expect(bundle.asset.venue).toBeUndefined();
    expect(bundle.premiumDiscountPercent).toBe(0.0799);
  });

  it("accepts the unsupported bundle and names an unnamed fund by its symbol", () => {
    const reply = unsupportedReply();
    reply.name = "  ";
    const bundle = validateEtfFundamentals(reply, US_QQQ);
    expect(bundle.name).toBe("QQQ");
    expect(bundle.fees).toBeUndefined();
    expect(bundle.navPerShare).toBeUndefined();
  });

  const cases: [string, (r: Record<string, any>) => void, string][] = [
    ["another kind", (r) => (r.kind = "financialReports"), "ETF基金资料返回格式异常"],
    ["another asset", (r) => (r.asset = { ...r.asset, symbol: "510310", providerIds: { eastmoney: "1.510310" } }), "ETF基金资料返回格式异常"],
    ["holdings not a list", (r) => (r.holdings = {}), "ETF基金资料返回格式异常"],
    ["degraded as text", (r) => (r.degraded = "false"), "ETF基金资料返回格式异常"],
    ["weight above 100", (r) => (r.holdings[0].weightPercent = 101), "ETF基金资料字段异常: weightPercent"],
    ["negative shares", (r) => (r.holdings[1].shares = -1), "ETF基金资料字段异常: shares"],
    ["rank 0", (r) => (r.holdings[0].rank = 0), "ETF基金资料字段格式异常"],
    ["blank holding name", (r) => (r.holdings[0].name = " "), "ETF基金资料字段格式异常"],
    ["holding in euros", (r) => (r.holdings[0].currency = "EUR"), "ETF基金资料字段格式异常"],
    ["plain http source", (r) => (r.sources[0].url = "http://api.fund.eastmoney.com/f10/lsjz"), "ETF基金资料字段格式异常"],
    ["relative source url", (r) => (r.sources[0].url = "/f10/lsjz"), "ETF基金资料字段格式异常"],
    ["unpadded source date", (r) => (r.sources[0].dataDate = "2025-1-05"), "ETF基金资料字段格式异常"],
    ["fee above 100", (r) => (r.fees.managementFeePercent = 120), "ETF基金资料字段异常: managementFeePercent"],
    ["fees without a value", (r) => (r.fees = { expenseRatioPercent: null }), "ETF基金资料字段格式异常"],
    ["a warning that is not text", (r) => (r.warnings = [1]), "ETF基金资料字段格式异常"],
    ["unpadded date", (r) => (r.navAsOf = "2025-1-05"), "ETF基金资料日期字段异常: navAsOf"],
    ["impossible date", (r) => (r.holdingsAsOf = "2025-02-29"), "ETF基金资料日期字段异常: holdingsAsOf"],
    ["negative fund size", (r) => (r.aum = -1), "ETF基金资料数值字段异常: aum"],
    ["premium as text", (r) => (r.premiumDiscountPercent = "0.0799"), "ETF基金资料数值字段异常: premiumDiscountPercent"],
    ["fund size in euros", (r) => (r.aumCurrency = "EUR"), "ETF基金规模币种格式异常"],
    ["fees gone but not listed missing", (r) => (r.fees = null), "ETF基金资料缺口状态不一致: fees"],
    ["listed missing but present", (r) => (r.missingSections = ["nav"]), "ETF基金资料缺口状态不一致: nav"],
    ["two holdings of one rank", (r) => (r.holdings[1].rank = 1), "ETF基金持仓序号重复"],
    ["degraded with nothing missing", (r) => (r.degraded = true), "ETF基金资料降级状态不一致"],
    ["NAV without its date", (r) => (r.navAsOf = null), "ETF单位净值缺少截至日期"],
    ["IOPV without its date", (r) => (r.iopvAsOf = null), "ETF IOPV缺少截至日期"],
    ["fund size in another currency", (r) => (r.aumCurrency = "USD"), "ETF基金规模缺少日期或币种不一致"],
    ["holdings without their date", (r) => (r.holdingsAsOf = null), "ETF持仓缺少截至日期"],
    ["premium without a price", (r) => (r.marketPrice = null), "ETF溢折价缺少同响应市价或IOPV"],
    ["premium off by more than 0.0002", (r) => Object.assign(r, { marketPrice: 1, iopv: 0.99, premiumDiscountPercent: 1.0104 }), "ETF溢折价计算口径不一致"],
  ];

  it.each(cases)("refuses a reply with %s", (_name, mutate, message) => {
    const reply = ashareReply();
    mutate(reply);
    expect(() => validateEtfFundamentals(reply, SH_510300)).toThrow(new Error(message));
  });

  it("allows the premium within its tolerance", () => {
    const reply = Object.assign(ashareReply(), { marketPrice: 1, iopv: 0.99, premiumDiscountPercent: 1.0101 });
    expect(validateEtfFundamentals(reply, SH_510300).premiumDiscountPercent).toBe(1.0101);
  });

  it("reads calendar dates only in their padded form", () => {
    expect(["2024-02-29", "2000-02-29"].every(isCalendarDate)).toBe(true);
    expect(["2025-02-29", "1900-02-29", "2025-1-05", "2025-13-01", "2025-12-00"].some(isCalendarDate)).toBe(false);
  });
});

describe("loadEtfFundamentals", () => {
  beforeEach(() => {
    resetEtfFundamentalsCache();
    invokeMock.mockReset();
    vi.mocked(isDesktopShell).mockReturnValue(true);
    vi.useFakeTimers({ toFake: ["Date", "performance"] });
    vi.setSystemTime(new Date("2025-12-12T02:00:00Z"));
  });
  afterEach(() => vi.useRealTimers());

  it("shares one request between callers and hands each its own copy", async () => {
    let answer!: (value: unknown) => void;
    invokeMock.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const first = loadEtfFundamentals(SH_510300);
    const second = loadEtfFundamentals(SH_510300);
    answer(ashareReply());
    const [a, b] = await Promise.all([first, second]);
    expect(invokeMock).toHaveBeenCalledTimes(1);
    expect(invokeMock).toHaveBeenCalledWith("fetch_etf_fundamentals", { asset: expect.objectContaining({ symbol: "510300" }) });
    expect(a).toEqual(b);
    a.holdings.pop();
    expect(b.holdings).toHaveLength(3);
  });

  it("answers from its cache for 30 minutes, and asks again when forced", async () => {
    invokeMock.mockResolvedValue(ashareReply());
    (await loadEtfFundamentals(SH_510300)).holdings.length = 0;
    vi.advanceTimersByTime(29 * 60 * 1000);
    expect((await loadEtfFundamentals(SH_510300)).holdings).toHaveLength(3);
    expect(invokeMock).toHaveBeenCalledTimes(1);
    await loadEtfFundamentals(SH_510300, { force: true });
    expect(invokeMock).toHaveBeenCalledTimes(2);
    expect(invokeMock.mock.calls.map(([, args]) => (args as { force?: boolean }).force)).toEqual([undefined, true]);
    vi.advanceTimersByTime(30 * 60 * 1000);
    await loadEtfFundamentals(SH_510300);
    expect(invokeMock).toHaveBeenCalledTimes(3);
  });

  it("shows a stale reply but keeps nothing of it", async () => {
    const stale = Object.assign(ashareReply(), { isStale: true, degraded: true });
    stale.warnings = ["实时公开源不可用，已回退24小时内缓存；请以各字段截至日期为准"];
    invokeMock.mockResolvedValueOnce(ashareReply()).mockResolvedValueOnce(stale).mockResolvedValueOnce(ashareReply());
    await loadEtfFundamentals(SH_510300);
    expect((await loadEtfFundamentals(SH_510300, { force: true })).isStale).toBe(true);
    expect((await loadEtfFundamentals(SH_510300)).isStale).toBe(false);
    expect(invokeMock).toHaveBeenCalledTimes(3);
  });

  it("passes the back end's rejection through and refuses what it cannot ask for", async () => {
    const rejection = { code: "SOURCE_UNAVAILABLE", message: "ETF深层数据公开源均不可用" };
    invokeMock.mockRejectedValueOnce(rejection);
    await expect(loadEtfFundamentals(SH_510300)).rejects.toBe(rejection);
    await expect(loadEtfFundamentals({ ...SH_510300, instrumentType: "stock" })).rejects.toThrow("基金资料仅支持ETF");
    await expect(loadEtfFundamentals({ market: "xx" })).rejects.toThrow("证券身份格式无效");
    vi.mocked(isDesktopShell).mockReturnValue(false);
    await expect(loadEtfFundamentals(SH_510300)).rejects.toThrow("ETF基金资料仅在桌面客户端中可用");
    expect(invokeMock).toHaveBeenCalledTimes(1);
  });
});
