// The ratios derived from a period's own statements.

#include <gtest/gtest.h>

#include "financials/financials_metrics.hpp"

namespace market::financials {
namespace {

// Passes hand-built lists of periods to calculate_period_metrics, which writes ratios into each
// period's indicators in place, and compares the results exactly. The builders give one worked
// pair, a current period and the year-end before it, and the tests remove or alter single inputs.
// Together they fix which ratios need which inputs, and whether a value already given by the
// source is kept or cleared when a ratio cannot be worked out.
FinancialPeriod period(const std::string& date) {
  FinancialPeriod p;
  p.report_date = date;
  return p;
}

// Revenue and total revenue differ so that a ratio shows its divisor: gross margin is (100 - 60) /
// 100 = 40 %, but would be 50 % on 120; net margin is 12 / 120 = 10 %, but would be 12 % on 100.
IncomeStatementSnapshot base_income() {
  IncomeStatementSnapshot s;
  s.revenue = 100;
  s.total_revenue = 120;
  s.operating_cost = 60;
  s.parent_net_profit = 12;
  return s;
}

BalanceSheetSnapshot sheet(double assets, double parent_equity) {
  BalanceSheetSnapshot b;
  b.total_assets = assets;
  b.parent_equity = parent_equity;
  return b;
}

// The worked period: 2024-12-31 with a 2023-12-31 year-end in the list.
std::vector<FinancialPeriod> worked_pair() {
  auto current = period("2024-12-31");
  current.income_statement = base_income();
  // Filled by position: operating cash flow 30 and capital expenditure 10. That gives a free cash
  // flow of 20, a capex share of 10 / 30 = 33.3333 % and a cash conversion of 30 / 12 = 2.5.
  current.cash_flow_statement = CashFlowStatementSnapshot{30, std::nullopt, std::nullopt, 10, std::nullopt};
  current.balance_sheet = sheet(1000, 500);
  auto previous = period("2023-12-31");
  previous.balance_sheet = sheet(800, 400);
  return {current, previous};
}

TEST(PeriodMetrics, MarginsCashRatiosAndDupontOfTheWorkedPeriod) {
  auto periods = worked_pair();
  calculate_period_metrics(periods);
  const auto& m = periods[0].indicators;
  EXPECT_EQ(m.gross_margin_percent, 40.0);  // on revenue
  EXPECT_EQ(m.net_margin_percent, 10.0);    // on total revenue
  EXPECT_EQ(m.dupont_net_margin_percent, 10.0);
  EXPECT_EQ(m.free_cash_flow, 20.0);
  EXPECT_EQ(m.capex_to_operating_cash_percent, 33.3333);
  EXPECT_EQ(m.cash_conversion_ratio, 2.5);
  // Total revenue over the average of both year-ends' assets: 120 / ((1000 + 800) / 2) = 120 /
  // 900.
  EXPECT_EQ(m.dupont_asset_turnover, 0.133333);
  EXPECT_EQ(m.dupont_equity_multiplier, 2.0);
  // 10 × 0.133333 × 2 = 2.66666; unrounded factors would give 2.666667.
  EXPECT_EQ(m.roe_dupont_percent, 2.66666);  // from the rounded margin and turnover
  // The year-end without an income statement is left alone.
  EXPECT_EQ(periods[1].indicators.net_margin_percent, std::nullopt);
}

TEST(PeriodMetrics, DupontPairsOnlyWithThePreviousYearEndOfTheList) {
  auto periods = worked_pair();
  // A mid-year period also pairs with 2023-12-31, and its turnover is not scaled up to a full
  // year.
  periods[0].report_date = "2024-06-30";
  // Its partner would be 2020-12-31, which is not in the list, so the turnover given by the source
  // stays and no return on equity is worked out.
  auto orphan = period("2021-09-30");
  orphan.income_statement = base_income();
  orphan.balance_sheet = sheet(700, 300);
  orphan.indicators.dupont_asset_turnover = 0.5;  // as the source gave it
  // A year that is not a number has no previous year-end, but must not stop the ratios that need
  // no partner.
  auto odd_year = period("x024-12-31");
  odd_year.income_statement = base_income();
  odd_year.balance_sheet = sheet(700, 300);
  periods.push_back(orphan);
  periods.push_back(odd_year);
  calculate_period_metrics(periods);
  EXPECT_EQ(periods[0].indicators.dupont_asset_turnover, 0.133333);
  EXPECT_EQ(periods[2].indicators.dupont_asset_turnover, 0.5);
  EXPECT_EQ(periods[2].indicators.roe_dupont_percent, std::nullopt);
  EXPECT_EQ(periods[3].indicators.dupont_asset_turnover, std::nullopt);
  EXPECT_EQ(periods[3].indicators.net_margin_percent, 10.0);  // the margins still come
}

TEST(PeriodMetrics, CashFieldsAreNulledWithoutOperatingCashFlow) {
  auto p = period("2024-12-31");
  p.income_statement = base_income();
  // The statement is present but empty. In that case the source's cash figures are cleared, unlike
  // the margins, which keep the source's value when they cannot be worked out.
  p.cash_flow_statement = CashFlowStatementSnapshot{};
  p.indicators.cash_conversion_ratio = 0.9;
  p.indicators.free_cash_flow = 5;
  p.indicators.capex_to_operating_cash_percent = 7;
  auto no_capex = p;
  // Zero is a real value, not a missing one: 0 / 12 gives a conversion of 0.0.
  no_capex.cash_flow_statement->operating_cash_flow = 0;
  std::vector<FinancialPeriod> periods{p};
  std::vector<FinancialPeriod> zero_ocf{no_capex};
  calculate_period_metrics(periods);
  calculate_period_metrics(zero_ocf);
  EXPECT_EQ(periods[0].indicators.cash_conversion_ratio, std::nullopt);
  EXPECT_EQ(periods[0].indicators.free_cash_flow, std::nullopt);
  EXPECT_EQ(periods[0].indicators.capex_to_operating_cash_percent, std::nullopt);
  EXPECT_EQ(zero_ocf[0].indicators.cash_conversion_ratio, 0.0);
  EXPECT_EQ(zero_ocf[0].indicators.free_cash_flow, std::nullopt);  // no capital expenditure
}

TEST(PeriodMetrics, ProfitFallbacksAndZeroRevenue) {
  auto periods = worked_pair();
  periods[0].income_statement->parent_net_profit.reset();
  // Net profit stands in for the missing parent net profit: 24 / 120 = 20 % and 30 / 24 = 1.25.
  periods[0].income_statement->net_profit = 24;
  auto net_only = periods;
  calculate_period_metrics(net_only);
  EXPECT_EQ(net_only[0].indicators.net_margin_percent, 20.0);
  EXPECT_EQ(net_only[0].indicators.cash_conversion_ratio, 1.25);

  periods[0].income_statement->net_profit.reset();
  periods[0].indicators.net_margin_percent = 3;
  auto no_profit = periods;
  calculate_period_metrics(no_profit);
  const auto& m = no_profit[0].indicators;
  EXPECT_EQ(m.net_margin_percent, 3.0);  // not worked out: the source's value stays
  EXPECT_EQ(m.cash_conversion_ratio, std::nullopt);
  // The margin of 3 kept from the source is not used to work out a return on equity.
  EXPECT_EQ(m.roe_dupont_percent, std::nullopt);
  EXPECT_EQ(m.dupont_asset_turnover, 0.133333);
  EXPECT_EQ(m.dupont_equity_multiplier, 2.0);

  auto zero = worked_pair();
  zero[0].income_statement = IncomeStatementSnapshot{};
  // A zero total gives a true turnover of 0 / 900 = 0.0, while the gross margin has nothing to
  // divide by and keeps the source's 91.
  zero[0].income_statement->total_revenue = 0;
  zero[0].income_statement->operating_cost = 5;
  zero[0].indicators.gross_margin_percent = 91.0;
  calculate_period_metrics(zero);
  EXPECT_EQ(zero[0].indicators.gross_margin_percent, 91.0);
  EXPECT_EQ(zero[0].indicators.dupont_asset_turnover, 0.0);
}

TEST(PeriodMetrics, GrowthIsCopiedAndAPeriodWithoutIncomeKeepsItsSource) {
  auto periods = worked_pair();
  periods[0].income_statement->revenue_yoy_percent = 12.5;
  periods[0].indicators.parent_net_profit_yoy_percent = 4;
  auto bare = period("2025-12-31");
  // The list also holds 2024-12-31 with its balance sheet, so the turnover is absent only because
  // this period has no income statement.
  bare.balance_sheet = sheet(1200, 600);
  // Beside an income statement, an empty cash flow statement would clear the conversion ratio;
  // without one, the source's 0.8 stays.
  bare.cash_flow_statement = CashFlowStatementSnapshot{};
  bare.indicators.cash_conversion_ratio = 0.8;
  bare.indicators.gross_margin_percent = 90;
  // Inserting at the front moves the worked period to index 1.
  periods.insert(periods.begin(), bare);
  calculate_period_metrics(periods);
  EXPECT_EQ(periods[1].indicators.revenue_yoy_percent, 12.5);
  EXPECT_EQ(periods[1].indicators.parent_net_profit_yoy_percent, 4.0);
  EXPECT_EQ(periods[0].indicators.cash_conversion_ratio, 0.8);
  EXPECT_EQ(periods[0].indicators.gross_margin_percent, 90.0);
  EXPECT_EQ(periods[0].indicators.dupont_asset_turnover, std::nullopt);
}

}  // namespace
}  // namespace market::financials
