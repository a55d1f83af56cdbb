#pragma once
// The records of a multi-period financial report ("fetch_financial_reports"):
// the three statement snapshots, the indicators of a period, the valuation,
// the dividend records and the bundle that carries them to the page.
//
// Every key of a record is always written, in the fixed order of its table
// (see the `*_fields` tables in financials_types.cpp); an absent optional
// value is written as null. Amounts are passed on as the source delivers them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace market {

using OptionalNumber = std::optional<double>;
using OptionalText = std::optional<std::string>;

struct BalanceSheetSnapshot {
  OptionalNumber cash_and_equivalents, accounts_receivable, inventory, current_assets, total_assets, goodwill,
      short_term_borrowings, long_term_borrowings, current_liabilities, total_liabilities,
      parent_equity,  // equity attributable to the parent's shareholders
      total_equity;
};

struct IncomeStatementSnapshot {
  OptionalNumber total_revenue, revenue, operating_cost, selling_expense, administrative_expense, research_expense,
      finance_expense, operating_profit, total_profit, income_tax_expense, net_profit, parent_net_profit;
  OptionalNumber revenue_yoy_percent, parent_net_profit_yoy_percent;  // 12.5 means 12.5 %
};

struct CashFlowStatementSnapshot {
  OptionalNumber operating_cash_flow, investing_cash_flow, financing_cash_flow, capital_expenditure,
      net_cash_increase;
};

struct FinancialIndicators {
  OptionalNumber eps, roe_weighted_percent, roe_dupont_percent, roic_percent, roa_percent, gross_margin_percent,
      net_margin_percent, dupont_net_margin_percent, dupont_asset_turnover, dupont_equity_multiplier,
      total_asset_turnover_source, equity_multiplier_source, cash_conversion_ratio,
      operating_cash_to_revenue_ratio, revenue_yoy_percent, parent_net_profit_yoy_percent,
      debt_to_assets_percent, current_ratio, quick_ratio, free_cash_flow, capex_to_operating_cash_percent;
};

struct FinancialPeriod {
  std::string report_date;  // YYYY-MM-DD
  std::string report_name;
  OptionalText notice_date;
  OptionalText currency;
  std::optional<bool> audited;
  std::optional<BalanceSheetSnapshot> balance_sheet;
  std::optional<IncomeStatementSnapshot> income_statement;
  std::optional<CashFlowStatementSnapshot> cash_flow_statement;
  FinancialIndicators indicators;
};

struct FinancialValuation {
  std::string trade_date;
  OptionalNumber pe_ttm, pe_ttm_percentile, pe_ttm_min, pe_ttm_median, pe_ttm_max;
  std::uint64_t sample_count = 0;  // positive PE values in the history
  OptionalText history_start_date, history_end_date;
};

struct DividendRecord {
  std::string report_date;
  OptionalText notice_date, ex_dividend_date, progress, plan;
  OptionalNumber cash_dividend_per_10_shares, dividend_yield_percent, payout_ratio_percent;
};

struct FinancialDataSource {
  std::string name;
  std::string url;  // the complete request URL, as sent
  OptionalText data_date;
};

struct FinancialReportBundle {
  std::string code;    // 6 digits
  std::string market;  // "sh", "sz" or "bj"
  std::string name;
  std::string data_date;
  std::vector<FinancialPeriod> periods;  // newest first
  std::optional<FinancialValuation> valuation;
  std::vector<DividendRecord> dividends;
  std::vector<FinancialDataSource> sources;
  std::vector<std::string> missing_sections;
  std::vector<std::string> warnings;
  bool degraded = false;
  bool is_stale = false;
};

void to_json(nlohmann::ordered_json& out, const BalanceSheetSnapshot& sheet);
void to_json(nlohmann::ordered_json& out, const IncomeStatementSnapshot& statement);
void to_json(nlohmann::ordered_json& out, const CashFlowStatementSnapshot& statement);
void to_json(nlohmann::ordered_json& out, const FinancialIndicators& indicators);
void to_json(nlohmann::ordered_json& out, const FinancialPeriod& period);
void to_json(nlohmann::ordered_json& out, const FinancialValuation& valuation);
void to_json(nlohmann::ordered_json& out, const DividendRecord& record);
void to_json(nlohmann::ordered_json& out, const FinancialDataSource& source);
// With "kind": "deepFinancials" first.
void to_json(nlohmann::ordered_json& out, const FinancialReportBundle& bundle);

// Field tables: the JSON key of each optional number, in wire order.
template <class Record>
struct NumberField {
  const char* key;
  OptionalNumber Record::*member;
};

}  // namespace market
