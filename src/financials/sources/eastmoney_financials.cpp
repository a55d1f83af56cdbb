/*
 * Turns three Eastmoney queries into typed data sets: indicators per report period, a PE history
 * reduced to statistics, and dividend records. The three fetches run through fetch_rows, which
 * checks the code, builds the URL from the configured base, sends the request and hands the reply
 * to a parser. The parsers share rows_of, which lends them the row array inside the reply, so the
 * reply has to outlive the parsing. They need no state of their own and can run on a stored reply.
 * The valuation and dividend parsers take the rows in the order received and depend on the
 * newest-first sort requested in the URL, whereas the indicator parser sorts again.
 */
#include "financials/sources/eastmoney_financials.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "app_config/settings.hpp"
#include "market_core/form_url.hpp"
#include "financials/sources/financial_settings.hpp"
#include "financials/sources/readers.hpp"
#include "financials/sources/request.hpp"
#include "financials/sources/security_codes.hpp"
#include "market_core/state.hpp"

namespace market::financials {
namespace {

using json = nlohmann::json;

constexpr std::string_view kIndicatorsLabel = "财务指标";
constexpr std::string_view kValuationLabel = "历史估值";
constexpr std::string_view kDividendsLabel = "分红";

using F = FinancialIndicators;
struct IndicatorColumn {
  const char* column;
  OptionalNumber F::*member;
};
// Values are copied without scaling, so a percent column must already hold percent. Indicators
// without a row here, such as the dupont fields, free_cash_flow and
// capex_to_operating_cash_percent, stay absent after this parser.
constexpr IndicatorColumn kIndicatorColumns[] = {
    {"EPSJB", &F::eps},
    {"ROEJQ", &F::roe_weighted_percent},
    {"ROIC", &F::roic_percent},
    {"ZZCJLL", &F::roa_percent},
    {"XSMLL", &F::gross_margin_percent},
    {"XSJLL", &F::net_margin_percent},
    {"TOAZZL", &F::total_asset_turnover_source},
    {"QYCS", &F::equity_multiplier_source},
    {"NCO_NETPROFIT", &F::cash_conversion_ratio},
    {"JYXJLYYSR", &F::operating_cash_to_revenue_ratio},
    {"TOTALOPERATEREVETZ", &F::revenue_yoy_percent},
    {"PARENTNETPROFITTZ", &F::parent_net_profit_yoy_percent},
    {"ZCFZL", &F::debt_to_assets_percent},
    {"LD", &F::current_ratio},
    {"SD", &F::quick_ratio},
};

// SECUCODE with 600519.SH gives (SECUCODE="600519.SH"). The code goes in between the quotes as
// given; the fetches check its form before a URL is built.
std::string filter_on(std::string_view column, std::string_view code) {
  std::string out = "(";
  out += column;
  out += "=\"";
  out += code;
  out += "\")";
  return out;
}

// Asks for a single page, so rows beyond `rows` are not seen. The sort column and "-1" matter to
// the parsers, which read the first row as the newest.
QueryPairs datacenter_query(const char* sort_column, std::uint32_t rows, const char* report, std::string_view code) {
  return {{"sortColumns", sort_column},
          {"sortTypes", "-1"},
          {"pageSize", std::to_string(rows)},
          {"pageNumber", "1"},
          {"reportName", report},
          {"columns", "ALL"},
          {"quoteColumns", ""},
          {"source", "WEB"},
          {"client", "WEB"},
          {"filter", filter_on("SECURITY_CODE", code)}};
}

std::string em_message(std::string_view label, std::string_view rest) {
  std::string out = "东财";
  out += label;
  out += rest;
  return out;
}

// The success check and the row list shared by the three data sets.
Fetched<const json*> rows_of(const json& reply, std::string_view label) {
  // Runs before the row lookup so that a failure reported by the service keeps its own message
  // instead of turning into a missing result.data.
  if (auto failed = ensure_eastmoney_success(reply, label)) return Fetched<const json*>::fail(std::move(*failed));
  const json& rows = at_path(reply, {"result", "data"});
  // A broken path yields null, which is caught here as a schema change. An empty array passes, and
  // the parsers turn it into source_empty.
  if (!rows.is_array()) {
    return Fetched<const json*>::fail(MarketError::source_schema_changed(em_message(label, "缺少 result.data")));
  }
  // Points into `reply` to avoid copying up to thousands of rows; it is valid only as long as the
  // reply.
  return Fetched<const json*>::ok(&rows);
}

// A text member trimmed, possibly empty; empty for anything that is not a text.
std::string trimmed_text(const json& value) {
  if (!value.is_string()) return {};
  return json_text(value).value_or("");
}

// The common path of the three fetches. Failures at any step come back as a Fetched error, and a
// refused code costs neither a settings lookup nor a request.
template <class T>
Fetched<T> fetch_rows(MarketState& state, const SettingKey& base_key, bool code_ok,
                      const std::function<std::string(std::string_view)>& url_for,
                      const std::function<Fetched<T>(const json&, std::string)>& parse) {
  if (!code_ok) return Fetched<T>::fail(MarketError::source_unavailable(kCodeMessage));
  std::string url;
  // A SettingsError from the base URL lookup or the URL building becomes source_unavailable; other
  // exception types pass through to the caller.
  try {
    url = url_for(state.settings.base_url(base_key.key, base_key.fallback));
  } catch (const app_config::SettingsError& e) {
    return Fetched<T>::fail(MarketError::source_unavailable(e.what()));
  }
  auto reply = request_json(state, url, kEastmoneyLabel);
  if (!reply) return Fetched<T>::fail(std::move(reply.error));
  // The URL is moved only now, after the request has used it. The parser stores it in the source
  // record, and the reply is still alive while the parser reads its rows.
  return parse(*reply.value, std::move(url));
}

}  // namespace

std::optional<MarketError> ensure_eastmoney_success(const json& reply, std::string_view label) {
  const json& success = member(reply, "success");
  // A missing or non-boolean flag is let through, so a reply without it is judged by its rows.
  if (!success.is_boolean() || success.get<bool>()) return std::nullopt;
  const auto message = json_text(member(reply, "message"));
  // With label 分红 and message "x" the text is "东财分红失败: x"; a missing or blank message becomes
  // 未知错误.
  return MarketError::source_unavailable(em_message(label, "失败: ") + message.value_or("未知错误"));
}

// This service takes the code with its exchange suffix and uses short parameter names, unlike
// datacenter_query. `ps` limits the rows to the wanted number of periods.
std::string eastmoney_indicators_url(std::string_view base, std::string_view security_code, std::uint32_t periods) {
  return build_form_url(base, "/securities/api/data/get",
                        {{"type", "RPT_F10_FINANCE_MAINFINADATA"},
                         {"sty", "APP_F10_MAINFINADATA"},
                         {"quoteColumns", ""},
                         {"filter", filter_on("SECUCODE", security_code)},
                         {"p", "1"},
                         {"ps", std::to_string(periods)},
                         {"sr", "-1"},
                         {"st", "REPORT_DATE"},
                         {"source", "HSF10"},
                         {"client", "PC"}});
}

// The percentile, median and range are computed over this one page, so its row limit also bounds
// the history they describe.
std::string eastmoney_valuation_url(std::string_view base, std::string_view code) {
  return build_form_url(base, "/api/data/v1/get",
                        datacenter_query("TRADE_DATE", kValuationRows, "RPT_VALUEANALYSIS_DET", code));
}

// Requests 20 rows while the parser keeps 12, so up to eight rows without a usable date can be
// skipped and the result still be full.
std::string eastmoney_dividends_url(std::string_view base, std::string_view code) {
  return build_form_url(base, "/api/data/v1/get",
                        datacenter_query("REPORT_DATE", kDividendRows, "RPT_SHAREBONUS_DET", code));
}

Fetched<FetchedIndicators> parse_eastmoney_indicators(const json& reply, std::uint32_t periods, std::string url) {
  using R = Fetched<FetchedIndicators>;
  auto rows = rows_of(reply, kIndicatorsLabel);
  if (!rows) return R::fail(std::move(rows.error));
  const json& list = **rows.value;

  FetchedIndicators out;
  if (!list.empty()) out.security_name = trimmed_text(member(list.front(), "SECURITY_NAME_ABBR"));
  for (const auto& row : list) {
    auto date = normalize_date(member(row, "REPORT_DATE"));
    // A period without a date cannot be sorted or named, so the row is dropped rather than failing
    // the whole reply.
    if (!date) continue;
    IndicatorPeriod period;
    for (const auto& column : kIndicatorColumns) {
      period.indicators.*column.member = json_number(member(row, column.column));
    }
    auto name = json_text(member(row, "REPORT_DATE_NAME"));
    if (!name) name = json_text(member(row, "REPORT_TYPE"));
    // Falls back from REPORT_DATE_NAME to REPORT_TYPE to a name derived from the date: 2024-09-30
    // gives 三季报. This has to precede the move of `date` below.
    period.report_name = name ? std::move(*name) : report_name(*date);
    period.notice_date = normalize_date(member(row, "NOTICE_DATE"));
    period.currency = json_text(member(row, "CURRENCY"));
    period.report_date = std::move(*date);
    out.periods.push_back(std::move(period));
  }
  // Dates in YYYY-MM-DD form compare as text in calendar order. Rows with equal dates are all
  // kept, in the order received.
  std::stable_sort(out.periods.begin(), out.periods.end(),
                   [](const IndicatorPeriod& a, const IndicatorPeriod& b) { return a.report_date > b.report_date; });
  // Cutting after the sort drops the oldest periods. A `periods` of 0 leaves nothing and ends as
  // source_empty.
  if (out.periods.size() > periods) out.periods.resize(periods);
  if (out.periods.empty()) return R::fail(MarketError::source_empty());
  out.source = {"东方财富·主要财务指标", std::move(url), out.periods.front().report_date};
  return R::ok(std::move(out));
}

Fetched<FetchedValuation> parse_eastmoney_valuation(const json& reply, std::string url) {
  using R = Fetched<FetchedValuation>;
  auto rows = rows_of(reply, kValuationLabel);
  if (!rows) return R::fail(std::move(rows.error));
  const json& list = **rows.value;
  if (list.empty()) return R::fail(MarketError::source_empty());

  const json& newest = list.front();
  auto trade_date = normalize_date(member(newest, "TRADE_DATE"));
  // The trade date labels the whole valuation, so its absence in the first row fails the data set
  // instead of trying the next row.
  if (!trade_date) return R::fail(MarketError::source_schema_changed("东财历史估值缺少 TRADE_DATE"));

  FetchedValuation out;
  FinancialValuation& v = out.valuation;
  v.trade_date = *trade_date;
  out.security_name = json_text(member(newest, "SECURITY_NAME_ABBR")).value_or("");
  // A zero or negative PE leaves pe_ttm absent. The percentile is then absent too, while the range
  // and median can still come from older rows.
  if (const auto pe = json_number(member(newest, "PE_TTM")); pe && *pe > 0) v.pe_ttm = pe;

  std::vector<double> samples;
  samples.reserve(list.size());
  for (const auto& row : list) {
    if (const auto pe = json_number(member(row, "PE_TTM")); pe && *pe > 0) samples.push_back(*pe);
  }
  // The range, the median and the binary search below all need ascending order.
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  v.sample_count = n;
  if (n > 0) {
    v.pe_ttm_min = samples.front();
    v.pe_ttm_max = samples.back();
    // An even count averages the two middle values: 10, 12, 20, 30 gives (12 + 20) / 2 = 16, while
    // 10, 12, 20 gives 12.
    v.pe_ttm_median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    if (v.pe_ttm) {
      // Counts the samples at or below the current PE, ties included. For 10, 12, 12, 30 and a
      // current PE of 12 the count is 3, so the percentile is 3 / 4 = 75; the highest PE gives
      // 100.
      const auto at_or_below = std::upper_bound(samples.begin(), samples.end(), *v.pe_ttm) - samples.begin();
      v.pe_ttm_percentile = percent_to(static_cast<double>(at_or_below) / static_cast<double>(n), 4);
    }
  }
  v.history_end_date = trade_date;
  // Taken from the last row received, even if its PE was not positive, so the date span can be
  // wider than the samples.
  v.history_start_date = normalize_date(member(list.back(), "TRADE_DATE"));
  out.source = {"东方财富·历史估值", std::move(url), v.trade_date};
  return R::ok(std::move(out));
}

Fetched<FetchedDividends> parse_eastmoney_dividends(const json& reply, std::string url) {
  using R = Fetched<FetchedDividends>;
  auto rows = rows_of(reply, kDividendsLabel);
  if (!rows) return R::fail(std::move(rows.error));
  const json& list = **rows.value;

  FetchedDividends out;
  if (!list.empty()) out.security_name = trimmed_text(member(list.front(), "SECURITY_NAME_ABBR"));
  for (const auto& row : list) {
    // Counts kept records, not rows read, so skipped rows do not use up the limit.
    if (out.records.size() == kDividendsKept) break;
    auto date = normalize_date(member(row, "REPORT_DATE"));
    if (!date) continue;
    DividendRecord record;
    record.report_date = std::move(*date);
    record.notice_date = normalize_date(member(row, "NOTICE_DATE"));
    if (!record.notice_date) record.notice_date = normalize_date(member(row, "PLAN_NOTICE_DATE"));
    record.ex_dividend_date = normalize_date(member(row, "EX_DIVIDEND_DATE"));
    record.progress = json_text(member(row, "ASSIGN_PROGRESS"));
    record.plan = json_text(member(row, "IMPL_PLAN_PROFILE"));
    record.cash_dividend_per_10_shares = json_number(member(row, "PRETAX_BONUS_RMB"));
    // The ratio arrives as a fraction: 0.0234 becomes 2.34.
    if (const auto ratio = json_number(member(row, "DIVIDENT_RATIO"))) record.dividend_yield_percent = percent_to(*ratio, 4);
    const auto eps = json_number(member(row, "BASIC_EPS"));
    if (record.cash_dividend_per_10_shares && eps && *eps > 0) {
      // The dividend is per 10 shares and EPS per share, hence the factor 10: a dividend of 30
      // with EPS 5 gives 30 / 50, or 60 percent. Zero or negative EPS gives no ratio, which also
      // avoids dividing by zero.
      record.payout_ratio_percent = percent_to(*record.cash_dividend_per_10_shares / (*eps * 10), 4);
    }
    out.records.push_back(std::move(record));
  }
  if (out.records.empty()) return R::fail(MarketError::source_empty());
  // Uses the first kept record, reached only when there is one.
  out.source = {"东方财富·分红送配", std::move(url), out.records.front().report_date};
  return R::ok(std::move(out));
}

Fetched<FetchedIndicators> fetch_eastmoney_indicators(MarketState& state, const std::string& security_code,
                                                      std::uint32_t periods) {
  // The lambdas may capture the arguments by reference because fetch_rows calls them before it
  // returns.
  return fetch_rows<FetchedIndicators>(
      state, kEastmoneySecuritiesBase, is_security_code(security_code),
      [&](std::string_view base) { return eastmoney_indicators_url(base, security_code, periods); },
      [periods](const json& reply, std::string url) {
        return parse_eastmoney_indicators(reply, periods, std::move(url));
      });
}

Fetched<FetchedValuation> fetch_eastmoney_valuation(MarketState& state, const std::string& code) {
  return fetch_rows<FetchedValuation>(
      state, kEastmoneyDatacenterBase, is_six_digit_code(code),
      [&](std::string_view base) { return eastmoney_valuation_url(base, code); },
      [](const json& reply, std::string url) { return parse_eastmoney_valuation(reply, std::move(url)); });
}

Fetched<FetchedDividends> fetch_eastmoney_dividends(MarketState& state, const std::string& code) {
  return fetch_rows<FetchedDividends>(
      state, kEastmoneyDatacenterBase, is_six_digit_code(code),
      [&](std::string_view base) { return eastmoney_dividends_url(base, code); },
      [](const json& reply, std::string url) { return parse_eastmoney_dividends(reply, std::move(url)); });
}

}  // namespace market::financials
