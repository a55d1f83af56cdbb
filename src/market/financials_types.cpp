/*
 * Turns a financial report bundle into JSON. The statements and indicators consist of optional
 * numbers, so each is described by a table of key and member pointer that numbers_json walks;
 * records with mixed types are written out by hand. The bundle's to_json sits at the top and
 * reaches the others through list_json and optional_record. ordered_json keeps insertion order, so
 * table rows and assignments fix the order of the output. Missing values become null and keep
 * their key.
 */
#include "market/financials_types.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace market {
namespace {

using ojson = nlohmann::ordered_json;

ojson optional_json(const OptionalNumber& value) { return value ? ojson(*value) : ojson(nullptr); }
ojson optional_json(const OptionalText& value) { return value ? ojson(*value) : ojson(nullptr); }
// The condition asks whether a value is present, not what it is: a stored false is written as
// false, and only an empty optional becomes null.
ojson optional_json(const std::optional<bool>& value) { return value ? ojson(*value) : ojson(nullptr); }

// `record.*field.member` reads the member the table row points to, so one loop serves each record
// type. The compiler deduces Record and N from the arguments, and a table for another record type
// does not compile. If two rows had the same key, the later would overwrite the earlier.
template <class Record, std::size_t N>
ojson numbers_json(const Record& record, const std::array<NumberField<Record>, N>& fields) {
  ojson out = ojson::object();
  for (const auto& field : fields) out[field.key] = optional_json(record.*field.member);
  return out;
}

// A missing record becomes a single null, unlike a present record with empty members, which keeps
// its object and has null inside. The right to_json is picked by the record's type when the
// template is instantiated.
template <class Record>
ojson optional_record(const std::optional<Record>& record) {
  return record ? to_json(*record) : ojson(nullptr);
}

using B = BalanceSheetSnapshot;
// A new row needs the count raised as well. With too small a count the table does not compile;
// with too large a one it compiles, but ends in a default row that numbers_json would still visit.
// The same holds for the three tables below.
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
// The two year-on-year keys also occur in kIndicatorFields. They do not collide, because each
// table fills an object of its own, under "incomeStatement" and "indicators".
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
// Values go out with the sign and unit they are stored with; numbers_json does no arithmetic, so
// any convention for outflows must be settled before this point.
constexpr std::array<NumberField<C>, 5> kCashFlowFields{{
    {"operatingCashFlow", &C::operating_cash_flow},
    {"investingCashFlow", &C::investing_cash_flow},
    {"financingCashFlow", &C::financing_cash_flow},
    {"capitalExpenditure", &C::capital_expenditure},
    {"netCashIncrease", &C::net_cash_increase},
}};

using F = FinancialIndicators;
// The "dupont" figures and their "Source" counterparts, such as dupontAssetTurnover and
// totalAssetTurnoverSource, come from separate members and are written side by side. One may be
// null while the other has a value.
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

// Begins as an array so that no texts give [] and not null, which a default-constructed value
// would be.
ojson texts_json(const std::vector<std::string>& texts) {
  ojson out = ojson::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

// Keeps the vector's order and does not sort, so periods and dividends appear in the order the
// bundle holds them. An empty vector gives [].
template <class Record>
ojson list_json(const std::vector<Record>& records) {
  ojson out = ojson::array();
  for (const auto& record : records) out.push_back(to_json(record));
  return out;
}

}  // namespace

ojson to_json(const BalanceSheetSnapshot& sheet) { return numbers_json(sheet, kBalanceSheetFields); }
ojson to_json(const IncomeStatementSnapshot& statement) { return numbers_json(statement, kIncomeFields); }
ojson to_json(const CashFlowStatementSnapshot& statement) { return numbers_json(statement, kCashFlowFields); }
ojson to_json(const FinancialIndicators& indicators) { return numbers_json(indicators, kIndicatorFields); }

// The three statements are optional as a whole and can each be null, while indicators is a plain
// member and is written as an object even when all its numbers are empty.
ojson to_json(const FinancialPeriod& period) {
  ojson out = ojson::object();
  out["reportDate"] = period.report_date;
  out["reportName"] = period.report_name;
  out["noticeDate"] = optional_json(period.notice_date);
  out["currency"] = optional_json(period.currency);
  out["audited"] = optional_json(period.audited);
  out["balanceSheet"] = optional_record(period.balance_sheet);
  out["incomeStatement"] = optional_record(period.income_statement);
  out["cashFlowStatement"] = optional_record(period.cash_flow_statement);
  out["indicators"] = to_json(period.indicators);
  return out;
}

// The five peTtm figures can be null one by one. sampleCount is not optional, so it is written
// even when they are all absent.
ojson to_json(const FinancialValuation& valuation) {
  ojson out = ojson::object();
  out["tradeDate"] = valuation.trade_date;
  out["peTtm"] = optional_json(valuation.pe_ttm);
  out["peTtmPercentile"] = optional_json(valuation.pe_ttm_percentile);
  out["peTtmMin"] = optional_json(valuation.pe_ttm_min);
  out["peTtmMedian"] = optional_json(valuation.pe_ttm_median);
  out["peTtmMax"] = optional_json(valuation.pe_ttm_max);
  out["sampleCount"] = valuation.sample_count;
  out["historyStartDate"] = optional_json(valuation.history_start_date);
  out["historyEndDate"] = optional_json(valuation.history_end_date);
  return out;
}

// The cash dividend is passed on per 10 shares, as the key says: a stored 2.5 goes out as 2.5,
// with no division down to one share.
ojson to_json(const DividendRecord& record) {
  ojson out = ojson::object();
  out["reportDate"] = record.report_date;
  out["noticeDate"] = optional_json(record.notice_date);
  out["exDividendDate"] = optional_json(record.ex_dividend_date);
  out["progress"] = optional_json(record.progress);
  out["plan"] = optional_json(record.plan);
  out["cashDividendPer10Shares"] = optional_json(record.cash_dividend_per_10_shares);
  out["dividendYieldPercent"] = optional_json(record.dividend_yield_percent);
  out["payoutRatioPercent"] = optional_json(record.payout_ratio_percent);
  return out;
}

ojson to_json(const FinancialDataSource& source) {
  ojson out = ojson::object();
  out["name"] = source.name;
  out["url"] = source.url;
  out["dataDate"] = optional_json(source.data_date);
  return out;
}

ojson to_json(const FinancialReportBundle& bundle) {
  ojson out = ojson::object();
  // A fixed text, not a field of the bundle: a reader can tell this kind of document by it, so
  // changing it changes the output format.
  out["kind"] = "deepFinancials";
  out["code"] = bundle.code;
  out["market"] = bundle.market;
  out["name"] = bundle.name;
  out["dataDate"] = bundle.data_date;
  out["periods"] = list_json(bundle.periods);
  out["valuation"] = optional_record(bundle.valuation);
  out["dividends"] = list_json(bundle.dividends);
  out["sources"] = list_json(bundle.sources);
  out["missingSections"] = texts_json(bundle.missing_sections);
  out["warnings"] = texts_json(bundle.warnings);
  out["degraded"] = bundle.degraded;
  out["isStale"] = bundle.is_stale;
  return out;
}

}  // namespace market
