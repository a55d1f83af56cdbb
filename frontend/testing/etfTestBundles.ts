// Replies of "fetch_etf_fundamentals" as the back end writes them, for tests.

import type { AssetKey } from "../market/assets";

export const SH_510300: AssetKey = {
  market: "sh",
  symbol: "510300",
  instrumentType: "etf",
  currency: "CNY",
  providerIds: { eastmoney: "1.510300", tencent: { quote: "sh510300", kline: "sh510300" }, sina: "sh510300" },
};

export const US_QQQ: AssetKey = {
  market: "us",
  symbol: "QQQ",
  instrumentType: "etf",
  venue: "NASDAQ",
  currency: "USD",
  providerIds: { eastmoney: "105.QQQ", tencent: { quote: "QQQ.OQ", kline: "usQQQ.OQ" }, sina: "gb_qqq" },
};

const LIMITATIONS = [
  "美股/港股盘中 iNAV 暂无稳定免费源，本功能不承诺提供",
  "部分港股 ETF 持仓/净值暂无稳定免费源，本功能不承诺提供",
];

function holding(rank: number, symbol: string, name: string, weightPercent: number) {
  return { rank, name, symbol, identifier: null, weightPercent, shares: 1000, marketValue: 5000, currency: "CNY" };
}

export function ashareReply(): Record<string, any> {
  const base = "https://fundf10.eastmoney.com";
  return {
    kind: "etfFundamentals",
    asset: { ...SH_510300, venue: null },
    name: "沪深300ETF华泰柏瑞",
    dataDate: "2025-12-12",
    marketPrice: 4.132,
    priceAsOf: "2025-12-12",
    navPerShare: 4.1234,
    navAsOf: "2025-12-12",
    iopv: 4.1287,
    iopvAsOf: "2025-12-12",
    premiumDiscountPercent: 0.0799,
    aum: 386147000000,
    aumCurrency: "CNY",
    aumAsOf: "2025-09-30",
    fees: { expenseRatioPercent: null, managementFeePercent: 0.15, custodianFeePercent: 0.05, serviceFeePercent: null },
    holdings: [holding(1, "300750", "宁德时代", 4.31), holding(2, "600519", "贵州茅台", 3.52), holding(3, "601318", "中国平安", 2.84)],
    holdingsAsOf: "2025-09-30",
    sources: [
      { name: "东方财富-历史净值", url: "https://api.fund.eastmoney.com/f10/lsjz?fundCode=510300", dataDate: "2025-12-12" },
      { name: "东方财富-ETF行情", url: "https://push2.eastmoney.com/api/qt/stock/get?secid=1.510300", dataDate: "2025-12-12" },
      { name: "东方财富-基金规模", url: `${base}/FundArchivesDatas.aspx?type=gmbd&code=510300`, dataDate: "2025-09-30" },
      { name: "东方财富-基金费率", url: `${base}/jjfl_510300.html`, dataDate: null },
      { name: "东方财富-基金持仓", url: `${base}/FundArchivesDatas.aspx?type=jjcc&code=510300`, dataDate: "2025-09-30" },
    ],
    missingSections: [],
    limitations: [...LIMITATIONS],
    warnings: [],
    degraded: false,
    isStale: false,
  };
}

export function unsupportedReply(): Record<string, any> {
  return {
    kind: "etfFundamentals",
    asset: { ...US_QQQ },
    name: "QQQ",
    dataDate: null,
    marketPrice: null,
    priceAsOf: null,
    navPerShare: null,
    navAsOf: null,
    iopv: null,
    iopvAsOf: null,
    premiumDiscountPercent: null,
    aum: null,
    aumCurrency: null,
    aumAsOf: null,
    fees: null,
    holdings: [],
    holdingsAsOf: null,
    sources: [],
    missingSections: ["nav", "iopv", "premiumDiscount", "aum", "fees", "holdings"],
    limitations: [...LIMITATIONS],
    warnings: ["美股ETF首期仅开放已实测的 SPY/State Street；其他发行商待逐只验证"],
    degraded: true,
    isStale: false,
  };
}
