/*
 * Fetches Sina's report lists and turns them into typed periods, newest first. A fetch function
 * goes through fetch_list, which checks the code, builds the URL, makes the request and hands the
 * JSON to a parser. The parser checks the status, walks the date-named members, and reads each
 * one's item array through a table that ties record fields to item names. It then sorts, cuts to
 * the wanted count and fills in the source. The parsers use no market state, and a failure at any
 * step is returned as a failed Fetched.
 */
#include "financials/sources/sina_reports.hpp"

#include <algorithm>
#include <cmath>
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

constexpr std::string_view kReportPath = "/cn/api/openapi.php/CompanyFinanceService.getFinanceReport2022";
constexpr std::string_view kIndicatorName = "财务指标";

// Ties one field of a record, by pointer to member, to the item names that can fill it, so a
// single loop serves all four record types.
template <class Record>
struct ItemField {
  OptionalNumber Record::*member;
  std::vector<std::string_view> aliases;  // priority order
};

// Sets just the fields listed in the table. Others, such as the year-on-year rates, keep their
// defaults until the caller fills them.
template <class Record>
Record read_items(const json& items, const std::vector<ItemField<Record>>& fields) {
  Record record;
  for (const auto& field : fields) record.*field.member = item_number(items, field.aliases);
  return record;
}

using B = BalanceSheetSnapshot;
const std::vector<ItemField<B>>& balance_sheet_items() {
  // Built on first use and then shared. Initialization of a local static is thread-safe, which
  // matters because statements are fetched and parsed concurrently.
  static const std::vector<ItemField<B>> fields = {
      {&B::cash_and_equivalents, {"CURFDS"}},
      {&B::accounts_receivable, {"ACCORECE", "NOTESACCORECE"}},
      {&B::inventory, {"INVE"}},
      {&B::current_assets, {"TOTCURRASSET"}},
      {&B::total_assets, {"TOTASSET"}},
      {&B::goodwill, {"GOODWILL"}},
      {&B::short_term_borrowings, {"SHORTTERMBORR"}},
      {&B::long_term_borrowings, {"LONGBORR"}},
      {&B::current_liabilities, {"TOTALCURRLIAB"}},
      {&B::total_liabilities, {"TOTLIAB"}},
      {&B::parent_equity, {"PARESHARRIGH"}},
      {&B::total_equity, {"RIGHAGGR"}},
  };
  return fields;
}

using I = IncomeStatementSnapshot;
// Revenue falls back to BIZTOTINCO: a period with only that item, at 100, gives 100 for both
// total_revenue and revenue.
const std::vector<ItemField<I>>& income_items() {
  static const std::vector<ItemField<I>> fields = {
      {&I::total_revenue, {"BIZTOTINCO"}},
      {&I::revenue, {"BIZINCO", "BIZTOTINCO"}},
      {&I::operating_cost, {"BIZCOST"}},
      {&I::selling_expense, {"SALESEXPE"}},
      {&I::administrative_expense, {"MANAEXPE"}},
      {&I::research_expense, {"DEVEEXPE"}},
      {&I::finance_expense, {"FINEXPE"}},
      {&I::operating_profit, {"PERPROFIT"}},
      {&I::total_profit, {"TOTPROFIT"}},
      {&I::income_tax_expense, {"INCOTAXEXPE"}},
      {&I::net_profit, {"NETPROFIT"}},
      {&I::parent_net_profit, {"PARENETP"}},
  };
  return fields;
}

using C = CashFlowStatementSnapshot;
const std::vector<ItemField<C>>& cash_flow_items() {
  static const std::vector<ItemField<C>> fields = {
      {&C::operating_cash_flow, {"MANANETR"}},
      {&C::investing_cash_flow, {"INVNETCASHFLOW"}},
      {&C::financing_cash_flow, {"FINNETCFLOW"}},
      {&C::capital_expenditure, {"ACQUASSETCASH"}},
      {&C::net_cash_increase, {"CASHNETR"}},
  };
  return fields;
}

using F = FinancialIndicators;
const std::vector<ItemField<F>>& key_indicator_items() {
  static const std::vector<ItemField<F>> fields = {
      {&F::eps, {"EPSBASIC"}},
      {&F::roe_weighted_percent, {"ROEWEIGHTED"}},
      {&F::roa_percent, {"ROA"}},
      {&F::gross_margin_percent, {"SGPMARGIN"}},
      {&F::net_margin_percent, {"SNPMARGINCONMS"}},
      {&F::debt_to_assets_percent, {"ASSLIABRT"}},
  };
  return fields;
}

// BIZTOTINCO comes first here, the reverse of the revenue field's order, so with both items
// present the growth rate is that of BIZTOTINCO.
constexpr std::string_view kRevenueYoyAliases[] = {"BIZTOTINCO", "BIZINCO"};
constexpr std::string_view kParentProfitAliases[] = {"PARENETP"};
constexpr std::string_view kOperatingCashAliases[] = {"MANANETR"};

IncomeStatementSnapshot read_income_statement(const json& items) {
  auto statement = read_items(items, income_items());
  statement.revenue_yoy_percent = item_yoy_percent(items, kRevenueYoyAliases);
  statement.parent_net_profit_yoy_percent = item_yoy_percent(items, kParentProfitAliases);
  return statement;
}

FinancialIndicators read_key_indicators(const json& items) {
  auto indicators = read_items(items, key_indicator_items());
  indicators.revenue_yoy_percent = item_yoy_percent(items, kRevenueYoyAliases);
  indicators.parent_net_profit_yoy_percent = item_yoy_percent(items, kParentProfitAliases);
  const auto cash = item_number(items, kOperatingCashAliases);
  const auto profit = item_number(items, kParentProfitAliases);
  // Cash 120 over profit 80 gives 1.5, and cash 50 over a loss of 100 gives -0.5. A missing input
  // or a profit within kEpsilon of zero leaves the ratio unset, which also avoids dividing by
  // zero.
  if (cash && profit && std::abs(*profit) > kEpsilon) indicators.cash_conversion_ratio = round_to(*cash / *profit, 6);
  return indicators;
}

std::string sina_message(std::string_view name, std::string_view rest) {
  std::string out = "新浪";
  out += name;
  out += rest;
  return out;
}

// The status and report_list checks shared by every Sina list; the list, or
// the error.
Fetched<const json*> report_list(const json& reply, std::string_view name) {
  using R = Fetched<const json*>;
  // The status is judged before the list, so a reply that carries an error code and no list is
  // reported by its code and not as a changed schema.
  const auto status = json_number(at_path(reply, {"result", "status", "code"}));
  if (!status) return R::fail(MarketError::source_schema_changed(sina_message(name, "缺少状态码")));
  if (*status != 0) {
    return R::fail(MarketError::source_unavailable(sina_message(name, "业务状态码 ") + shortest_decimal(*status)));
  }
  const json& list = at_path(reply, {"result", "data", "report_list"});
  if (!list.is_object()) return R::fail(MarketError::source_schema_changed(sina_message(name, "缺少 report_list")));
  // The pointer looks into reply and copies nothing, so reply must outlive every use of it.
  return R::ok(&list);
}

std::optional<std::string> currency_of(const json& period) {
  return json_text(member(period, "rCurrency"));
}

template <class Period>
void newest_first(std::vector<Period>& periods, std::uint32_t keep) {
  // Sorting comes before the cut because members arrive oldest first; cutting first would drop the
  // newest periods. With three quarters and keep at 2, the oldest goes. Equal dates are not merged
  // and keep their reading order. A keep of 0 empties the list, which the parsers report as an
  // empty source.
  std::stable_sort(periods.begin(), periods.end(),
                   [](const Period& a, const Period& b) { return a.report_date > b.report_date; });
  if (periods.size() > keep) periods.resize(keep);
}

std::string source_name(std::string_view name) {
  std::string out = "新浪财经·";
  out += name;
  return out;
}

// Callers name T themselves, since it cannot be deduced from a lambda passed as a std::function.
template <class T>
Fetched<T> fetch_list(MarketState& state, const std::string& paper_code, std::string_view source,
                      std::uint32_t periods, const std::function<Fetched<T>(const json&, std::string)>& parse) {
  if (!is_paper_code(paper_code)) return Fetched<T>::fail(MarketError::source_unavailable(kCodeMessage));
  std::string url;
  // Reading the base address can throw a settings error, which becomes an ordinary failure with
  // its own text.
  try {
    url = sina_report_url(state.settings.base_url(kSinaFinanceReportBase.key, kSinaFinanceReportBase.fallback),
                          paper_code, source, periods);
  } catch (const app_config::SettingsError& e) {
    return Fetched<T>::fail(MarketError::source_unavailable(e.what()));
  }
  auto reply = request_json(state, url, kSinaLabel);
  if (!reply) return Fetched<T>::fail(std::move(reply.error));
  // The reply dies when this function returns, so what the parser returns must own its data.
  return parse(*reply.value, std::move(url));
}

}  // namespace

std::string_view statement_source(StatementKind kind) {
  switch (kind) {
    case StatementKind::BalanceSheet: return "fzb";
    case StatementKind::IncomeStatement: return "lrb";
    case StatementKind::CashFlow: return "llb";
  }
  // A value outside the enumerators counts as the balance sheet here and in statement_name, so the
  // query and the displayed name still agree.
  return "fzb";
}

std::string_view statement_name(StatementKind kind) {
  switch (kind) {
    case StatementKind::BalanceSheet: return "资产负债表";
    case StatementKind::IncomeStatement: return "利润表";
    case StatementKind::CashFlow: return "现金流量表";
  }
  return "资产负债表";
}

std::string sina_report_url(std::string_view base, std::string_view paper_code, std::string_view source,
                            std::uint32_t periods) {
  // Page 1 is the only page asked for, so periods limits both what is requested here and what
  // newest_first keeps later.
  return build_form_url(base, kReportPath,
                        {{"paperCode", std::string(paper_code)},
                         {"source", std::string(source)},
                         {"type", "0"},
                         {"page", "1"},
                         {"num", std::to_string(periods)}});
}

Fetched<FetchedStatements> parse_sina_statements(const json& reply, StatementKind kind, std::uint32_t periods,
                                                 std::string url) {
  using R = Fetched<FetchedStatements>;
  const auto name = statement_name(kind);
  auto list = report_list(reply, name);
  if (!list) return R::fail(std::move(list.error));

  FetchedStatements out;
  // Members come in ascending order of their names (the reader keeps objects sorted).
  for (const auto& [member_name, period] : (*list.value)->items()) {
    auto date = normalize_date(std::string_view(member_name));
    // A member whose name is not a date, or whose data is not an array, is skipped alone and the
    // other periods still count.
    if (!date) continue;
    const json& items = member(period, "data");
    if (!items.is_array()) continue;
    StatementPeriod row;
    row.report_date = std::move(*date);
    // The kind picks both the table and the record type stored in the row. Only the income
    // statement needs its own reader, for the growth rates.
    switch (kind) {
      case StatementKind::BalanceSheet: row.statement = read_items(items, balance_sheet_items()); break;
      case StatementKind::IncomeStatement: row.statement = read_income_statement(items); break;
      case StatementKind::CashFlow: row.statement = read_items(items, cash_flow_items()); break;
    }
    row.notice_date = normalize_date(member(period, "publish_date"));
    row.currency = currency_of(period);
    row.audited = json_bool(member(period, "is_audit"));
    out.periods.push_back(std::move(row));
  }
  newest_first(out.periods, periods);
  // This must precede front(), which is undefined on an empty vector. After sorting, front() is
  // the newest period, and its date becomes the source's date.
  if (out.periods.empty()) return R::fail(MarketError::source_empty());
  out.source = {source_name(name), std::move(url), out.periods.front().report_date};
  return R::ok(std::move(out));
}

Fetched<FetchedIndicators> parse_sina_indicators(const json& reply, std::uint32_t periods, std::string url) {
  using R = Fetched<FetchedIndicators>;
  auto list = report_list(reply, kIndicatorName);
  if (!list) return R::fail(std::move(list.error));

  FetchedIndicators out;
  for (const auto& [member_name, period] : (*list.value)->items()) {
    auto date = normalize_date(std::string_view(member_name));
    if (!date) continue;
    const json& items = member(period, "data");
    if (!items.is_array()) continue;
    IndicatorPeriod row;
    row.indicators = read_key_indicators(items);
    // The name is made from the date before the next line moves the date away.
    row.report_name = report_name(*date);
    row.report_date = std::move(*date);
    row.notice_date = normalize_date(member(period, "publish_date"));
    row.currency = currency_of(period);
    out.periods.push_back(std::move(row));
  }
  newest_first(out.periods, periods);
  if (out.periods.empty()) return R::fail(MarketError::source_empty());
  out.source = {"新浪财经·主要财务指标（回退）", std::move(url), out.periods.front().report_date};
  return R::ok(std::move(out));
}

Fetched<FetchedStatements> fetch_sina_statement(MarketState& state, const std::string& paper_code,
                                                StatementKind kind, std::uint32_t periods) {
  // The lambda adapts the parser to the callback fetch_list expects, carrying kind and periods by
  // value.
  return fetch_list<FetchedStatements>(state, paper_code, statement_source(kind), periods,
                                       [kind, periods](const json& reply, std::string url) {
                                         return parse_sina_statements(reply, kind, periods, std::move(url));
                                       });
}

Fetched<FetchedIndicators> fetch_sina_indicators(MarketState& state, const std::string& paper_code,
                                                 std::uint32_t periods) {
  // The same path as the statements, with a fixed source value and no kind to carry.
  return fetch_list<FetchedIndicators>(state, paper_code, "gjzb", periods,
                                       [periods](const json& reply, std::string url) {
                                         return parse_sina_indicators(reply, periods, std::move(url));
                                       });
}

}  // namespace market::financials
