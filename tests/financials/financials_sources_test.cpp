// The Sina statement and key-indicator readers and the Eastmoney indicator,
// valuation and dividend readers, on small replies in the services' formats.

#include <gtest/gtest.h>

#include "financials/sources/eastmoney_financials.hpp"
#include "financials/sources/sina_reports.hpp"

namespace market::financials {
namespace {

using nlohmann::json;

// Wraps a report list in the Sina envelope. The status is a json value so that a case can pass a
// text or a fraction as well as an integer; the default 0 means success.
json sina_reply(json report_list, json status = 0) {
  return {{"result", {{"status", {{"code", status}}}, {"data", {{"report_list", std::move(report_list)}}}}}};
}

// The defaults need work from the readers on purpose: padded currency, undashed date, audit flag
// as a word.
json sina_period(json items, json extra = json::object()) {
  json period = {{"data", std::move(items)}, {"rCurrency", " CNY "}, {"publish_date", "20240427"}, {"is_audit", "是"}};
  // A member of the same name is replaced, so a test can override one default and keep the others.
  period.update(extra);
  return period;
}

// The change is a fraction, so 0.125 stands for 12.5 percent; the default null means no change was
// reported.
json item(const char* field, json value, json tongbi = nullptr) {
  return {{"item_field", field}, {"item_title", "t"}, {"item_value", std::move(value)}, {"item_tongbi", std::move(tongbi)}};
}

TEST(SinaStatements, MembersAreDatedSortedNewestFirstAndCut) {
  // Dates are the member names, in mixed forms. Compared as raw text, "2023-12-31" sorts before
  // "20230630" because '-' precedes '0', so newest-first order holds only if names are normalized
  // before sorting.
  json list = {
      {"2023-12-31", sina_period(json::array({item("TOTASSET", "1000")}))},
      {"20230630", sina_period(json::array({item("TOTASSET", 900)}), {{"is_audit", 1.0}, {"rCurrency", " "}})},
      {"latest", sina_period(json::array())},                       // no date: skipped
      {"20220331", {{"data", "none"}}},                              // no data array: skipped
  };
  auto two = parse_sina_statements(sina_reply(list), StatementKind::BalanceSheet, 4, "u");
  // Later lines dereference the value, so a failed parse has to end the test here, with its error
  // printed.
  ASSERT_TRUE(two) << to_text(two.error);
  ASSERT_EQ(two.value->periods.size(), 2u);
  const auto& newest = two.value->periods[0];
  EXPECT_EQ(newest.report_date, "2023-12-31");
  // The requested kind selects the alternative held in the variant; std::get throws if it is a
  // different one.
  EXPECT_EQ(std::get<BalanceSheetSnapshot>(newest.statement).total_assets, 1000.0);
  EXPECT_EQ(newest.notice_date, "2024-04-27");
  EXPECT_EQ(newest.currency, "CNY");
  EXPECT_EQ(newest.audited, true);
  const auto& older = two.value->periods[1];
  EXPECT_EQ(older.report_date, "2023-06-30");
  // A currency of blanks is trimmed to nothing and becomes null, not an empty text.
  EXPECT_EQ(older.currency, std::nullopt);
  EXPECT_EQ(older.audited, std::nullopt);  // 1.0 is not the integer 1
  EXPECT_EQ(two.value->source.name, "新浪财经·资产负债表");
  EXPECT_EQ(two.value->source.url, "u");
  // The source is dated by the newest period kept.
  EXPECT_EQ(two.value->source.data_date, "2023-12-31");

  json eight = json::object();
  // A json object keeps its members in ascending name order, so 2017 comes first. Cutting to four
  // before sorting would keep 2017 to 2020; the expected 2024 to 2021 needs the sort first.
  for (int year = 2017; year <= 2024; ++year) eight[std::to_string(year) + "1231"] = sina_period(json::array());
  auto four = parse_sina_statements(sina_reply(eight), StatementKind::CashFlow, 4, "u");
  ASSERT_TRUE(four);
  ASSERT_EQ(four.value->periods.size(), 4u);
  EXPECT_EQ(four.value->periods.front().report_date, "2024-12-31");
  EXPECT_EQ(four.value->periods.back().report_date, "2021-12-31");
  // Items that match no alias still make a period, with every field null.
  EXPECT_EQ(std::get<CashFlowStatementSnapshot>(four.value->periods[0].statement).operating_cash_flow, std::nullopt);
}

TEST(SinaStatements, IncomeItemsAliasesAndYearOnYear) {
  // BIZINCO is left out so that revenue has to fall back on BIZTOTINCO. The second change is given
  // as text to show that changes go through the same number reader as values.
  json items = json::array({item("BIZTOTINCO", "120", 0.125), item("PARENETP", "12", "0.1234567891"),
                            item("BIZCOST", "60")});
  auto out = parse_sina_statements(sina_reply({{"20241231", sina_period(items)}}), StatementKind::IncomeStatement, 4, "u");
  ASSERT_TRUE(out);
  const auto& s = std::get<IncomeStatementSnapshot>(out.value->periods[0].statement);
  EXPECT_EQ(s.total_revenue, 120.0);
  EXPECT_EQ(s.revenue, 120.0);  // BIZINCO absent: the total stands in
  EXPECT_EQ(s.operating_cost, 60.0);
  // The change follows the same fallback as the amount: 0.125 on BIZTOTINCO becomes 12.5.
  EXPECT_EQ(s.revenue_yoy_percent, 12.5);
  EXPECT_EQ(s.parent_net_profit_yoy_percent, 12.345679);
}

TEST(SinaStatements, StatusAndListFailures) {
  // The whole error is compared, so the wording, the statement's name and the printed status code
  // are all part of what callers can rely on.
  struct Case {
    json reply;
    StatementKind kind;
    MarketError error;
  };
  // The status is judged before the list: code 1 with an empty list is reported as unavailable,
  // not as empty, and a missing code is reported even though that list is empty too. A text "0"
  // passes as success, which leaves the empty list to be reported. An empty object means no data,
  // whereas an array in its place means the format changed.
  const std::vector<Case> cases = {
      {sina_reply(json::object(), "0"), StatementKind::BalanceSheet, MarketError::source_empty()},
      {sina_reply(json::object(), 1), StatementKind::BalanceSheet,
       MarketError::source_unavailable("新浪资产负债表业务状态码 1")},
      {sina_reply(json::object(), 1.5), StatementKind::IncomeStatement,
       MarketError::source_unavailable("新浪利润表业务状态码 1.5")},
      {json::parse(R"({"result": {"data": {"report_list": {}}}})"), StatementKind::CashFlow,
       MarketError::source_schema_changed("新浪现金流量表缺少状态码")},
      {sina_reply(json::array()), StatementKind::IncomeStatement,
       MarketError::source_schema_changed("新浪利润表缺少 report_list")},
  };
  for (const auto& c : cases) {
    auto out = parse_sina_statements(c.reply, c.kind, 4, "u");
    ASSERT_FALSE(out) << c.reply.dump();
    EXPECT_EQ(out.error, c.error) << to_text(out.error);
  }
  // The indicator reader applies the same status rule under its own label.
  auto indicators = parse_sina_indicators(sina_reply(json::object(), 2), 4, "u");
  EXPECT_EQ(indicators.error, MarketError::source_unavailable("新浪财务指标业务状态码 2"));
}

TEST(SinaKeyIndicators, FallbackFieldsAndCashConversion) {
  // Ratios such as ROEWEIGHTED are already percentages and are taken as they stand; the changes
  // are fractions, so 0.2 is expected as 20.
  json items = json::array({item("EPSBASIC", "16.36"), item("ROEWEIGHTED", "9.12"), item("ASSLIABRT", "18.2"),
                            item("BIZINCO", "100", 0.2), item("PARENETP", "30", 0.1), item("MANANETR", "40")});
  // With a profit of zero the cash ratio has no value, so the period is kept and the ratio is
  // null.
  json zero_profit = json::array({item("PARENETP", "0"), item("MANANETR", "40")});
  auto out = parse_sina_indicators(
      sina_reply({{"20240630", sina_period(items)}, {"20240331", sina_period(zero_profit)}}), 4, "u");
  ASSERT_TRUE(out);
  // The name is an empty text, not null, when the reply gives none.
  EXPECT_EQ(out.value->security_name, "");
  EXPECT_EQ(out.value->source.name, "新浪财经·主要财务指标（回退）");
  const auto& p = out.value->periods[0];
  EXPECT_EQ(p.report_name, "中报");
  EXPECT_EQ(p.currency, "CNY");
  EXPECT_EQ(p.indicators.eps, 16.36);
  EXPECT_EQ(p.indicators.roe_weighted_percent, 9.12);
  EXPECT_EQ(p.indicators.debt_to_assets_percent, 18.2);
  EXPECT_EQ(p.indicators.revenue_yoy_percent, 20.0);
  EXPECT_EQ(p.indicators.parent_net_profit_yoy_percent, 10.0);
  // Operating cash flow over parent net profit: 40 / 30, rounded to six decimals.
  EXPECT_EQ(p.indicators.cash_conversion_ratio, 1.333333);
  EXPECT_EQ(p.indicators.roic_percent, std::nullopt);
  EXPECT_EQ(out.value->periods[1].indicators.cash_conversion_ratio, std::nullopt);
}

// The Eastmoney envelope for a successful reply; failures are written out in full where they are
// tested.
json em_reply(json rows) { return {{"result", {{"data", std::move(rows)}}}, {"success", true}, {"message", "ok"}}; }

TEST(EastmoneyValuation, PercentileMedianAndRange) {
  json rows = json::array();
  // One value is text and one is negative. Sorted, the positive ones are 10, 20, 25, 30, 40.
  const std::vector<json> pe = {25, 10, "40", 30, 20, -5};
  for (std::size_t i = 0; i < pe.size(); ++i) {
    // Rows run from April 30 back to April 25, newest first; the days keep two digits, so no
    // padding is needed.
    rows.push_back({{"TRADE_DATE", "2024-04-" + std::to_string(30 - i) + " 00:00:00"},
                    {"PE_TTM", pe[i]},
                    {"SECURITY_NAME_ABBR", i == 0 ? json(" 贵州茅台 ") : json(nullptr)}});
  }
  auto out = parse_eastmoney_valuation(em_reply(rows), "u");
  ASSERT_TRUE(out) << to_text(out.error);
  const auto& v = out.value->valuation;
  EXPECT_EQ(v.trade_date, "2024-04-30");
  // The negative PE is left out of the sample, yet its row still sets the start of the history
  // below.
  EXPECT_EQ(v.sample_count, 5u);
  EXPECT_EQ(v.pe_ttm, 25.0);
  // The share of samples at or below the current value: 10, 20 and 25 are three of five, so 60.
  EXPECT_EQ(v.pe_ttm_percentile, 60.0);
  EXPECT_EQ(v.pe_ttm_min, 10.0);
  EXPECT_EQ(v.pe_ttm_median, 25.0);
  EXPECT_EQ(v.pe_ttm_max, 40.0);
  EXPECT_EQ(v.history_end_date, "2024-04-30");
  EXPECT_EQ(v.history_start_date, "2024-04-25");
  EXPECT_EQ(out.value->security_name, "贵州茅台");
  EXPECT_EQ(out.value->source.name, "东方财富·历史估值");
  EXPECT_EQ(out.value->source.data_date, "2024-04-30");
}

TEST(EastmoneyValuation, LossesAndMissingValues) {
  // Newest PE negative: no current value or percentile; four samples give the mean median.
  auto loss = parse_eastmoney_valuation(
      em_reply(json::parse(R"([{"TRADE_DATE":"2024-04-30","PE_TTM":-3},{"TRADE_DATE":"2024-04-29","PE_TTM":10},
                               {"TRADE_DATE":"2024-04-26","PE_TTM":20},{"TRADE_DATE":"2024-04-25","PE_TTM":30},
                               {"TRADE_DATE":"2024-04-24","PE_TTM":40},{"TRADE_DATE":null,"PE_TTM":"--"}])")),
      "u");
  ASSERT_TRUE(loss);
  const auto& v = loss.value->valuation;
  EXPECT_EQ(v.pe_ttm, std::nullopt);
  EXPECT_EQ(v.pe_ttm_percentile, std::nullopt);
  // With an even count the two middle samples are averaged: (20 + 30) / 2.
  EXPECT_EQ(v.pe_ttm_median, 25.0);
  EXPECT_EQ(v.pe_ttm_min, 10.0);
  EXPECT_EQ(v.pe_ttm_max, 40.0);
  // The start is taken from the last row alone. Its date is null, so the start is null and the row
  // before it is not used instead.
  EXPECT_EQ(v.history_start_date, std::nullopt);
  EXPECT_EQ(loss.value->security_name, "");

  // Dated rows without a positive PE are still a success: the sample is empty and its statistics
  // are null.
  auto none = parse_eastmoney_valuation(em_reply(json::parse(R"([{"TRADE_DATE":"20240430","PE_TTM":-1},{"TRADE_DATE":"20240429"}])")), "u");
  ASSERT_TRUE(none);
  EXPECT_EQ(none.value->valuation.sample_count, 0u);
  EXPECT_EQ(none.value->valuation.pe_ttm_min, std::nullopt);
  EXPECT_EQ(none.value->valuation.pe_ttm_median, std::nullopt);

  // No rows at all means no data, while a row whose date cannot be read means the format changed.
  EXPECT_EQ(parse_eastmoney_valuation(em_reply(json::array()), "u").error, MarketError::source_empty());
  EXPECT_EQ(parse_eastmoney_valuation(em_reply(json::parse(R"([{"TRADE_DATE":"soon","PE_TTM":5}])")), "u").error,
            MarketError::source_schema_changed("东财历史估值缺少 TRADE_DATE"));
}

TEST(EastmoneyDividends, YieldPayoutNoticeFallbackAndTwelveKept) {
  json rows = json::array();
  // The bonus is counted per ten shares, so the payout ratio is 30 / 10 / 5 × 100 = 60. The yield
  // is a fraction and becomes 3.21.
  rows.push_back({{"REPORT_DATE", "2023-12-31 00:00:00"}, {"PRETAX_BONUS_RMB", 30}, {"BASIC_EPS", 5},
                  {"DIVIDENT_RATIO", 0.0321}, {"NOTICE_DATE", nullptr}, {"PLAN_NOTICE_DATE", "2024-03-30 00:00:00"},
                  {"EX_DIVIDEND_DATE", "2024-06-19"}, {"ASSIGN_PROGRESS", " 实施分配 "}, {"IMPL_PLAN_PROFILE", ""},
                  {"SECURITY_NAME_ABBR", "贵州茅台"}});
  rows.push_back({{"REPORT_DATE", "2022-12-31"}, {"PRETAX_BONUS_RMB", 30}, {"BASIC_EPS", 0}});
  rows.push_back({{"REPORT_DATE", nullptr}, {"PRETAX_BONUS_RMB", 1}});  // skipped
  // This makes twenty rows, nineteen of them dated, so the limit of twelve takes effect.
  for (int i = 0; i < 17; ++i) rows.push_back({{"REPORT_DATE", std::to_string(2021 - i) + "1231"}});
  auto out = parse_eastmoney_dividends(em_reply(rows), "u");
  ASSERT_TRUE(out);
  ASSERT_EQ(out.value->records.size(), 12u);
  const auto& first = out.value->records[0];
  EXPECT_EQ(first.dividend_yield_percent, 3.21);
  EXPECT_EQ(first.payout_ratio_percent, 60.0);
  // NOTICE_DATE is null, so the date of the plan's notice is used.
  EXPECT_EQ(first.notice_date, "2024-03-30");
  EXPECT_EQ(first.ex_dividend_date, "2024-06-19");
  EXPECT_EQ(first.progress, "实施分配");
  EXPECT_EQ(first.plan, std::nullopt);
  EXPECT_EQ(out.value->records[1].payout_ratio_percent, std::nullopt);  // EPS 0
  EXPECT_EQ(out.value->records[2].payout_ratio_percent, std::nullopt);  // no dividend, no EPS
  // The undated row was dropped without using up a place, so 2021 follows directly after 2022.
  EXPECT_EQ(out.value->records[2].report_date, "2021-12-31");
  EXPECT_EQ(out.value->security_name, "贵州茅台");
  EXPECT_EQ(out.value->source.name, "东方财富·分红送配");
  EXPECT_EQ(out.value->source.data_date, "2023-12-31");
}

TEST(EastmoneyIndicators, ColumnsReportNamesOrderAndCut) {
  // Rows arrive out of order. The numeric date is dropped, and of the four dated rows the oldest
  // falls to the limit of three.
  json rows = json::parse(R"([
    {"REPORT_DATE":"2023-09-30 00:00:00","SECURITY_NAME_ABBR":" 贵州茅台 ","CURRENCY":"CNY","EPSJB":"41.9","XSMLL":91.95,"LD":5},
    {"REPORT_DATE":"2024-03-31 00:00:00","REPORT_DATE_NAME":"2024一季报","NOTICE_DATE":"2024-04-27 00:00:00","TOAZZL":0.2},
    {"REPORT_DATE":"2023-06-30","REPORT_DATE_NAME":" ","REPORT_TYPE":"中报"},
    {"REPORT_DATE":12345},
    {"REPORT_DATE":"2023-03-31"}
  ])");
  auto out = parse_eastmoney_indicators(em_reply(rows), 3, "u");
  ASSERT_TRUE(out);
  // The name stands in the first row received, which is second after sorting, so it is not tied to
  // the newest period.
  EXPECT_EQ(out.value->security_name, "贵州茅台");
  ASSERT_EQ(out.value->periods.size(), 3u);
  const auto& p = out.value->periods;
  EXPECT_EQ(p[0].report_date, "2024-03-31");
  // A filled REPORT_DATE_NAME is used as it stands, ahead of REPORT_TYPE and of the name derived
  // from the date.
  EXPECT_EQ(p[0].report_name, "2024一季报");
  EXPECT_EQ(p[0].notice_date, "2024-04-27");
  EXPECT_EQ(p[0].indicators.total_asset_turnover_source, 0.2);
  EXPECT_EQ(p[1].report_name, "三季报");  // neither name column: from the date
  EXPECT_EQ(p[1].indicators.eps, 41.9);
  EXPECT_EQ(p[1].indicators.gross_margin_percent, 91.95);
  EXPECT_EQ(p[1].indicators.current_ratio, 5.0);
  EXPECT_EQ(p[1].currency, "CNY");
  EXPECT_EQ(p[2].report_name, "中报");  // REPORT_TYPE
  EXPECT_EQ(out.value->source.name, "东方财富·主要财务指标");
  EXPECT_EQ(out.value->source.data_date, "2024-03-31");
}

TEST(EastmoneyReplies, SuccessFlagAndRowList) {
  // Without a message in the reply, the error carries a fixed text for an unknown failure.
  EXPECT_EQ(parse_eastmoney_indicators(json::parse(R"({"success":false})"), 4, "u").error,
            MarketError::source_unavailable("东财财务指标失败: 未知错误"));
  // The service's message is trimmed and passed on; the null result is not reported because the
  // flag is checked first.
  EXPECT_EQ(parse_eastmoney_valuation(json::parse(R"({"success":false,"message":" 返回数据为空 ","result":null})"), "u").error,
            MarketError::source_unavailable("东财历史估值失败: 返回数据为空"));
  // Only a boolean false counts as failure. The text "false" lets the reader go on to the data,
  // which is an object where a list is required.
  EXPECT_EQ(parse_eastmoney_dividends(json::parse(R"({"success":"false","result":{"data":{}}})"), "u").error,
            MarketError::source_schema_changed("东财分红缺少 result.data"));
  // Rows without a single readable date count as no data here, unlike the valuation reader, which
  // reports a changed format.
  EXPECT_EQ(parse_eastmoney_dividends(em_reply(json::array({{{"REPORT_DATE", "none"}}})), "u").error,
            MarketError::source_empty());
}

TEST(FinancialRequestUrls, EveryValueIsFormEncoded) {
  // The filter's parentheses, equals sign and quotes must be escaped, or they would not survive in
  // the query. Whole strings are compared, so the order of the parameters is fixed too.
  EXPECT_EQ(eastmoney_indicators_url("https://h", "600519.SH", 12),
            "https://h/securities/api/data/get?type=RPT_F10_FINANCE_MAINFINADATA&sty=APP_F10_MAINFINADATA&quoteColumns="
            "&filter=%28SECUCODE%3D%22600519.SH%22%29&p=1&ps=12&sr=-1&st=REPORT_DATE&source=HSF10&client=PC");
  // This service takes the bare code without the market suffix, and the page size is a constant
  // 20, not an argument.
  EXPECT_EQ(eastmoney_dividends_url("https://h", "600519"),
            "https://h/api/data/v1/get?sortColumns=REPORT_DATE&sortTypes=-1&pageSize=20&pageNumber=1&reportName="
            "RPT_SHAREBONUS_DET&columns=ALL&quoteColumns=&source=WEB&client=WEB&filter=%28SECURITY_CODE%3D%22600519%22%29");
  EXPECT_EQ(sina_report_url("https://s", "sh600519", "gjzb", 4),
            "https://s/cn/api/openapi.php/CompanyFinanceService.getFinanceReport2022?paperCode=sh600519&source=gjzb"
            "&type=0&page=1&num=4");
}

}  // namespace
}  // namespace market::financials
