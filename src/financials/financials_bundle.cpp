/*
 * Turns a raw stock request into its normal form and folds separately fetched data sets into one
 * bundle. Statements and indicators meet in a map keyed by report date, where each date has one
 * builder that the absorb functions fill in turn. The order of merging matters, because shared
 * fields such as the notice date keep the first value they get. Parts that fail leave a section
 * name and a warning instead of stopping the merge. The bundle is then cut to the newest dates,
 * and its metrics are worked out on what remains.
 */
#include "financials/financials_bundle.hpp"

#include "text/text.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "financials/financials_metrics.hpp"
#include "financials/sources/readers.hpp"
#include "financials/sources/security_codes.hpp"

namespace market::financials {
namespace {

std::string trimmed_lower(std::string_view text) { return text::ascii_lower(text::trim_unicode_whitespace(text)); }

// The first value stays, so the order of the calls in merge_sources decides which data set has
// priority.
template <class T>
void set_if_absent(std::optional<T>& slot, std::optional<T> value) {
  if (!slot) slot = std::move(value);
}

// A failed part: its section is missing, with "{label}未取到: {error}".
void record_failure(MergedSources& merged, const char* section, std::string_view label, const MarketError& error) {
  merged.missing_sections.emplace_back(section);
  merged.warnings.push_back(std::string(label) + "未取到: " + to_text(error));
}

}  // namespace

Fetched<NormalizedRequest> normalize_stock_code(std::string_view code_in, std::string_view market_in) {
  using R = Fetched<NormalizedRequest>;
  std::string code = trimmed_lower(code_in);
  const std::string market = trimmed_lower(market_in);
  // " SH600519 " has become "sh600519" by now and is cut to "600519". The prefix is not compared
  // with the market argument, which alone sets the exchange.
  if (code.size() >= 2 && is_ashare_market(std::string_view(code).substr(0, 2))) code.erase(0, 2);
  if (!is_six_digit_code(code)) return R::fail(MarketError::source_unavailable(kCodeMessage));
  if (!is_ashare_market(market)) return R::fail(MarketError::source_unavailable(kMarketMessage));
  return R::ok({code, market, market + code, code + "." + text::ascii_upper(market)});
}

std::uint32_t effective_periods(std::optional<std::uint64_t> requested) {
  if (!requested) return kDefaultPeriods;
  // Clamped while still 64 bits wide: 4294967300 gives 20, whereas narrowing first would turn it
  // into 4.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*requested, 4, 20));
}

std::string cache_key(const NormalizedRequest& request, std::uint32_t periods) {
  return request.market + "|" + request.code + "|" + std::to_string(periods);
}

void absorb_statements(FetchedStatements statements, PeriodMap& periods, std::vector<FinancialDataSource>& sources) {
  sources.push_back(std::move(statements.source));
  for (auto& period : statements.periods) {
    // Creates the builder on the first sight of a date, so the three statements of one date end up
    // together even if they arrive in different data sets.
    PeriodBuilder& builder = periods[period.report_date];
    set_if_absent(builder.notice_date, std::move(period.notice_date));
    set_if_absent(builder.currency, std::move(period.currency));
    set_if_absent(builder.audited, period.audited);
    // Picks the slot by the statement's type. The last branch takes whatever is neither a balance
    // sheet nor an income statement.
    std::visit(
        [&builder](auto&& statement) {
          using S = std::decay_t<decltype(statement)>;
          if constexpr (std::is_same_v<S, BalanceSheetSnapshot>) builder.balance_sheet = std::move(statement);
          else if constexpr (std::is_same_v<S, IncomeStatementSnapshot>) builder.income_statement = std::move(statement);
          else builder.cash_flow_statement = std::move(statement);
        },
        std::move(period.statement));
  }
}

void absorb_indicators(FetchedIndicators indicators, PeriodMap& periods, std::vector<FinancialDataSource>& sources) {
  sources.push_back(std::move(indicators.source));
  for (auto& period : indicators.periods) {
    PeriodBuilder& builder = periods[period.report_date];
    // Replaces the indicators as a whole. A date without any statement still gets a builder here,
    // so a period can consist of indicators alone.
    builder.indicators = period.indicators;
    builder.report_name = std::move(period.report_name);
    set_if_absent(builder.notice_date, std::move(period.notice_date));
    set_if_absent(builder.currency, std::move(period.currency));
  }
}

MergedSources merge_sources(SixResults results, const std::function<Fetched<FetchedIndicators>()>& sina_fallback) {
  MergedSources merged;
  struct Statement {
    // A reference, so the loop can move the data out of `results` although the elements of the
    // braced list are const.
    Fetched<FetchedStatements>& fetched;
    const char* section;
    const char* label;
  };
  for (auto& part : {Statement{results.balance_sheet, "balanceSheet", "资产负债表"},
                     Statement{results.income_statement, "incomeStatement", "利润表"},
                     Statement{results.cash_flow, "cashFlowStatement", "现金流量表"}}) {
    if (part.fetched) {
      absorb_statements(std::move(*part.fetched.value), merged.periods, merged.sources);
      // Counts statement sets, not periods; fetch_financial_reports prefers a stale bundle while
      // this is 0.
      ++merged.statements_absorbed;
    } else {
      record_failure(merged, part.section, part.label, part.fetched.error);
    }
  }

  if (results.indicators) {
    // Copied before the next line moves the whole value away.
    merged.name = results.indicators.value->security_name;
    absorb_indicators(std::move(*results.indicators.value), merged.periods, merged.sources);
  } else {
    auto fallback = sina_fallback();
    // A successful fallback leaves a warning but no missing section, so it does not mark the
    // bundle as degraded. It also sets no name; the valuation or the dividends below can supply
    // one.
    if (fallback) {
      merged.warnings.push_back("东财财务指标未取到，已回退新浪: " + to_text(results.indicators.error));
      absorb_indicators(std::move(*fallback.value), merged.periods, merged.sources);
    } else {
      merged.missing_sections.emplace_back("financialIndicators");
      merged.warnings.push_back("财务指标未取到: 东财 " + to_text(results.indicators.error) + "; 新浪回退 " +
                                to_text(fallback.error));
    }
  }

  if (results.valuation) {
    auto& fetched = *results.valuation.value;
    merged.valuation = std::move(fetched.valuation);
    merged.sources.push_back(std::move(fetched.source));
    if (merged.name.empty()) merged.name = std::move(fetched.security_name);
  } else {
    record_failure(merged, "valuation", "PE 历史分位", results.valuation.error);
  }

  if (results.dividends) {
    auto& fetched = *results.dividends.value;
    merged.dividends = std::move(fetched.records);
    merged.sources.push_back(std::move(fetched.source));
    if (merged.name.empty()) merged.name = std::move(fetched.security_name);
  } else {
    record_failure(merged, "dividends", "分红记录", results.dividends.error);
  }
  return merged;
}

Fetched<FinancialReportBundle> build_fresh_bundle(MergedSources merged, const NormalizedRequest& request,
                                                  std::uint32_t periods) {
  FinancialReportBundle bundle;
  // The map ascends by date text, so walking it backwards gives the newest first. With six dates
  // and a limit of 4, the two oldest are left out.
  for (auto it = merged.periods.rbegin(); it != merged.periods.rend() && bundle.periods.size() < periods; ++it) {
    PeriodBuilder& builder = it->second;
    FinancialPeriod period;
    period.report_date = it->first;
    // The name comes with the indicators; a date that only statements supplied gets one made from
    // the date.
    period.report_name = builder.report_name ? std::move(*builder.report_name) : report_name(it->first);
    period.notice_date = std::move(builder.notice_date);
    period.currency = std::move(builder.currency);
    period.audited = builder.audited;
    period.balance_sheet = std::move(builder.balance_sheet);
    period.income_statement = std::move(builder.income_statement);
    period.cash_flow_statement = std::move(builder.cash_flow_statement);
    period.indicators = builder.indicators;
    bundle.periods.push_back(std::move(period));
  }
  // Runs after the cut, so a year-end sheet that was cut off cannot serve as a base. Four periods
  // from 2024-12-31 back to 2024-03-31 lack 2023-12-31 and get no DuPont values from their
  // statements.
  calculate_period_metrics(bundle.periods);
  if (bundle.periods.empty()) return Fetched<FinancialReportBundle>::fail(MarketError::source_empty());

  auto& missing = merged.missing_sections;
  // std::unique removes only neighbouring duplicates, so the sort has to come first; it also fixes
  // the order in the reply.
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  if (merged.warnings.size() > kMaxWarnings) merged.warnings.resize(kMaxWarnings);

  bundle.code = request.code;
  bundle.market = request.market;
  bundle.name = std::move(merged.name);
  // The front is the newest period, and the emptiness check above guarantees that there is one.
  bundle.data_date = bundle.periods.front().report_date;
  bundle.valuation = std::move(merged.valuation);
  bundle.dividends = std::move(merged.dividends);
  bundle.sources = std::move(merged.sources);
  bundle.missing_sections = std::move(missing);
  bundle.warnings = std::move(merged.warnings);
  // Reads the bundle's list, because `missing` has been moved from by now.
  bundle.degraded = !bundle.missing_sections.empty();
  bundle.is_stale = false;
  return Fetched<FinancialReportBundle>::ok(std::move(bundle));
}

nlohmann::ordered_json stale_reply(nlohmann::ordered_json cached) {
  cached["degraded"] = true;
  cached["isStale"] = true;
  // This reference points into `cached`, and ordered_json keeps its members in a vector, so no key
  // may be added while it is in use; the two flags are therefore set first. A missing list shows
  // up as null and becomes an array.
  auto& warnings = cached["warnings"];
  if (!warnings.is_array()) warnings = nlohmann::ordered_json::array();
  warnings.insert(warnings.begin(), kStaleWarning);
  return cached;
}

}  // namespace market::financials
