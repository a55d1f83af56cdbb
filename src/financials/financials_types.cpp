/*
 * Writes the financial records as JSON for the command's reply and for its cache. Records made up
 * of optional numbers are driven by tables that pair a key with a member, while the mixed records
 * set their keys by hand. The bundle converts its periods, dividends and sources through the
 * overloads here, so one assignment from a bundle produces the whole tree. The output type keeps
 * insertion order, which makes the order of rows and assignments the order of keys in the reply.
 */
#include "financials/financials_types.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "market_core/json_record.hpp"

namespace market {
namespace {

using ojson = nlohmann::ordered_json;

// Assigns each key whether or not the number is present, so the set of keys is the same for every
// record of a type. A number is added to the output by adding its row to the table.
template <class Record, std::size_t N>
void write_numbers(ojson& out, const Record& record, const std::array<NumberField<Record>, N>& fields) {
  for (const auto& field : fields) out[field.key] = or_null(record.*field.member);
}

using B = BalanceSheetSnapshot;
// The size must match the number of rows: an extra row does not compile, and a missing one leaves
// a default entry at the end that the loop would still visit.
constexpr std::array<NumberField<B>, 12> kBalanceSheetFields{{
    {"cashAndEquivalents", &B::cash_and_equivalents},
    {"accountsReceivable", &B::accounts_receivable},
    {"inventory", &B::inventory},
    {"currentAssets", &B::current_assets},
    {"totalAssets", &B::total_assets},
    {"goodwill", &B::goodwill},
    {"shortTermBorrowings", &B::short_term_borrowings},
    {"longTermBorrowings", &B::long_term_borrowings},
    {"currentLiabilities", &B::current_liabilities},
    {"totalLiabilities", &B::total_liabilities},
    {"parentEquity", &B::parent_equity},
    {"totalEquity", &B::total_equity},
}};

using I = IncomeStatementSnapshot;
// The two growth rates at the end travel with the statement; when present, they also replace the
// indicators of the same name during the metrics step.
constexpr std::array<NumberField<I>, 14> kIncomeFields{{
    {"totalRevenue", &I::total_revenue},
    {"revenue", &I::revenue},
    {"operatingCost", &I::operating_cost},
    {"sellingExpense", &I::selling_expense},
    {"administrativeExpense", &I::administrative_expense},
    {"researchExpense", &I::research_expense},
    {"financeExpense", &I::finance_expense},
    {"operatingProfit", &I::operating_profit},
    {"totalProfit", &I::total_profit},
    {"incomeTaxExpense", &I::income_tax_expense},
    {"netProfit", &I::net_profit},
    {"parentNetProfit", &I::parent_net_profit},
    {"revenueYoyPercent", &I::revenue_yoy_percent},
    {"parentNetProfitYoyPercent", &I::parent_net_profit_yoy_percent},
}};

using C = CashFlowStatementSnapshot;
// Operating cash flow and capital expenditure are the two rows the metrics step reads for free
// cash flow.
constexpr std::array<NumberField<C>, 5> kCashFlowFields{{
    {"operatingCashFlow", &C::operating_cash_flow},
    {"investingCashFlow", &C::investing_cash_flow},
    {"financingCashFlow", &C::financing_cash_flow},
    {"capitalExpenditure", &C::capital_expenditure},
    {"netCashIncrease", &C::net_cash_increase},
}};

using F = FinancialIndicators;
// Mixes supplied and derived values. The two keys ending in Source are not touched by the metrics
// step, so the supplied turnover and multiplier remain readable beside the DuPont figures worked
// out from the statements.
constexpr std::array<NumberField<F>, 21> kIndicatorFields{{
    {"eps", &F::eps},
    {"roeWeightedPercent", &F::roe_weighted_percent},
    {"roeDupontPercent", &F::roe_dupont_percent},
    {"roicPercent", &F::roic_percent},
    {"roaPercent", &F::roa_percent},
    {"grossMarginPercent", &F::gross_margin_percent},
    {"netMarginPercent", &F::net_margin_percent},
    {"dupontNetMarginPercent", &F::dupont_net_margin_percent},
    {"dupontAssetTurnover", &F::dupont_asset_turnover},
    {"dupontEquityMultiplier", &F::dupont_equity_multiplier},
    {"totalAssetTurnoverSource", &F::total_asset_turnover_source},
    {"equityMultiplierSource", &F::equity_multiplier_source},
    {"cashConversionRatio", &F::cash_conversion_ratio},
    {"operatingCashToRevenueRatio", &F::operating_cash_to_revenue_ratio},
    {"revenueYoyPercent", &F::revenue_yoy_percent},
    {"parentNetProfitYoyPercent", &F::parent_net_profit_yoy_percent},
    {"debtToAssetsPercent", &F::debt_to_assets_percent},
    {"currentRatio", &F::current_ratio},
    {"quickRatio", &F::quick_ratio},
    {"freeCashFlow", &F::free_cash_flow},
    {"capexToOperatingCashPercent", &F::capex_to_operating_cash_percent},
}};

}  // namespace

// nlohmann finds these overloads by argument-dependent lookup, so they have to stay in the
// namespace of the record types.
void to_json(ojson& out, const BalanceSheetSnapshot& sheet) { write_numbers(out, sheet, kBalanceSheetFields); }
void to_json(ojson& out, const IncomeStatementSnapshot& statement) { write_numbers(out, statement, kIncomeFields); }
void to_json(ojson& out, const CashFlowStatementSnapshot& statement) {
  write_numbers(out, statement, kCashFlowFields);
}
void to_json(ojson& out, const FinancialIndicators& indicators) {
  write_numbers(out, indicators, kIndicatorFields);
}

// A missing statement keeps its key, so a reader can tell an absent statement from one whose
// numbers are all empty. The indicators are not optional and are written as an object even if no
// number in it is set.
void to_json(ojson& out, const FinancialPeriod& period) {
  out["reportDate"] = period.report_date;
  out["reportName"] = period.report_name;
  out["noticeDate"] = or_null(period.notice_date);
  out["currency"] = or_null(period.currency);
  out["audited"] = or_null(period.audited);
  out["balanceSheet"] = or_null(period.balance_sheet);
  out["incomeStatement"] = or_null(period.income_statement);
  out["cashFlowStatement"] = or_null(period.cash_flow_statement);
  out["indicators"] = period.indicators;
}

// The trade date and the sample count are plain values and are written directly; the other fields
// may be absent and go through or_null.
void to_json(ojson& out, const FinancialValuation& valuation) {
  out["tradeDate"] = valuation.trade_date;
  out["peTtm"] = or_null(valuation.pe_ttm);
  out["peTtmPercentile"] = or_null(valuation.pe_ttm_percentile);
  out["peTtmMin"] = or_null(valuation.pe_ttm_min);
  out["peTtmMedian"] = or_null(valuation.pe_ttm_median);
  out["peTtmMax"] = or_null(valuation.pe_ttm_max);
  out["sampleCount"] = valuation.sample_count;
  out["historyStartDate"] = or_null(valuation.history_start_date);
  out["historyEndDate"] = or_null(valuation.history_end_date);
}

// Only the report date is certain to be there; the dates, texts and amounts of a dividend may each
// be missing.
void to_json(ojson& out, const DividendRecord& record) {
  out["reportDate"] = record.report_date;
  out["noticeDate"] = or_null(record.notice_date);
  out["exDividendDate"] = or_null(record.ex_dividend_date);
  out["progress"] = or_null(record.progress);
  out["plan"] = or_null(record.plan);
  out["cashDividendPer10Shares"] = or_null(record.cash_dividend_per_10_shares);
  out["dividendYieldPercent"] = or_null(record.dividend_yield_percent);
  out["payoutRatioPercent"] = or_null(record.payout_ratio_percent);
}

// absorb_statements, absorb_indicators and merge_sources add one such record for each data set
// they take in, so the list shows what a bundle was built from.
void to_json(ojson& out, const FinancialDataSource& source) {
  out["name"] = source.name;
  out["url"] = source.url;
  out["dataDate"] = or_null(source.data_date);
}

// This JSON is also what the cache holds, and stale_reply edits "degraded", "isStale" and
// "warnings" in it by name. A key renamed here but not there would leave the old value in place
// and add a second key to stale replies.
void to_json(ojson& out, const FinancialReportBundle& bundle) {
  out["kind"] = "deepFinancials";
  out["code"] = bundle.code;
  out["market"] = bundle.market;
  out["name"] = bundle.name;
  out["dataDate"] = bundle.data_date;
  out["periods"] = bundle.periods;
  out["valuation"] = or_null(bundle.valuation);
  // Vectors are written directly, so an empty one becomes an empty array and not null; a failed
  // dividend fetch shows in missingSections instead.
  out["dividends"] = bundle.dividends;
  out["sources"] = bundle.sources;
  out["missingSections"] = bundle.missing_sections;
  out["warnings"] = bundle.warnings;
  out["degraded"] = bundle.degraded;
  out["isStale"] = bundle.is_stale;
}

}  // namespace market
