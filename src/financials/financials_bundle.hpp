#pragma once
// The request rules and the merge behind "fetch_financial_reports": the
// normalised request, the number of periods, the cache key, the merge of the
// fetched data sets into report periods and the fresh bundle built from them.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "financials/financials_types.hpp"
#include "financials/sources/datasets.hpp"
#include "financials/sources/fetched.hpp"
#include "financials/sources/six_fetches.hpp"

namespace market::financials {

struct NormalizedRequest {
  std::string code;           // 600519
  std::string market;         // sh, sz or bj
  std::string paper_code;     // sh600519 (Sina)
  std::string security_code;  // 600519.SH (Eastmoney)
};

// Trims both, lower-cases ASCII, drops a leading sh/sz/bj from the code; the
// code must then be six digits (checked first), the market sh, sz or bj.
Fetched<NormalizedRequest> normalize_stock_code(std::string_view code, std::string_view market);

inline constexpr std::uint32_t kDefaultPeriods = 12;
// Absent gives 12; otherwise clamped to 4..20.
std::uint32_t effective_periods(std::optional<std::uint64_t> requested);

// "sh|600519|12".
std::string cache_key(const NormalizedRequest& request, std::uint32_t periods);

// The accumulator of one report date while the data sets are merged.
struct PeriodBuilder {
  FinancialIndicators indicators;
  std::optional<BalanceSheetSnapshot> balance_sheet;
  std::optional<IncomeStatementSnapshot> income_statement;
  std::optional<CashFlowStatementSnapshot> cash_flow_statement;
  OptionalText report_name;
  OptionalText notice_date;
  OptionalText currency;
  std::optional<bool> audited;
};
using PeriodMap = std::map<std::string, PeriodBuilder>;  // ascending date text

// Appends the source, then puts each statement into its date's builder; the
// notice date, currency and audited flag are set only where still absent.
void absorb_statements(FetchedStatements statements, PeriodMap& periods, std::vector<FinancialDataSource>& sources);
// Appends the source, then replaces each date's indicators and report name;
// the notice date and currency are set only where still absent.
void absorb_indicators(FetchedIndicators indicators, PeriodMap& periods, std::vector<FinancialDataSource>& sources);

// Everything one run fetched, merged, before the reply is decided.
struct MergedSources {
  PeriodMap periods;
  std::vector<FinancialDataSource> sources;
  std::vector<std::string> missing_sections;
  std::vector<std::string> warnings;
  std::string name;
  int statements_absorbed = 0;
  std::optional<FinancialValuation> valuation;
  std::vector<DividendRecord> dividends;
};

// Merges in the order balance sheet, income statement, cash flow, indicators
// (with `sina_fallback` run when Eastmoney's failed), valuation, dividends.
MergedSources merge_sources(SixResults results, const std::function<Fetched<FetchedIndicators>()>& sina_fallback);

// The newest `periods` periods with their metrics; SOURCE_EMPTY when none.
Fetched<FinancialReportBundle> build_fresh_bundle(MergedSources merged, const NormalizedRequest& request,
                                                  std::uint32_t periods);

inline constexpr std::size_t kMaxWarnings = 8;
inline constexpr const char* kStaleWarning = "实时财报源不可用，已回退 24 小时内缓存；请以报告日期为准";
inline constexpr const char* kNothingFetchedMessage = "多期财报三表与指标均未取到";

// A cached bundle as served after a total live failure: degraded and stale,
// the stale warning first (the list is not cut).
nlohmann::ordered_json stale_reply(nlohmann::ordered_json cached);

}  // namespace market::financials
