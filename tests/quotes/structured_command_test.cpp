/*
 * Runs the three structured-data commands with a stub in place of the HTTP call, checking the URL
 * each one builds, the envelope it returns and its error texts. A test sets answer, calls a
 * command with http(), then reads the recorded urls and labels. On success out.value is the
 * envelope, and on failure it is the message itself. The recordings accumulate within a test, so
 * index 0 is the first request made.
 */
#include <gtest/gtest.h>

#include "quotes/structured/structured_commands.hpp"

namespace quotes {
namespace {

using nlohmann::json;

struct StructuredCommand : ::testing::Test {
  // The two bases differ in port so that a URL shows which one a command used. Nothing connects to
  // them, as the stub answers instead.
  app_config::Settings settings{{{"market.eastmoney.datacenter_base", "http://127.0.0.1:7"},
                                 {"market.eastmoney.history_base", "http://127.0.0.1:8"},
                                 {"market.eastmoney.web_origin", "https://em.example"}}};
  // Built from settings, so it must stay declared after it.
  market::MarketState state{settings};
  std::vector<std::string> urls, labels;
  JsonFetch answer = JsonFetch::ok(json::object());

  // The returned callable captures the fixture and reads answer when it is called, so a test can
  // change answer between commands. The referer is checked on each request and must equal the
  // configured web origin.
  StructuredHttp http() {
    return [this](const std::string& url, const std::string& referer, const std::string& label) {
      urls.push_back(url);
      labels.push_back(label);
      EXPECT_EQ(referer, "https://em.example");
      return answer;
    };
  }
};

TEST_F(StructuredCommand, DragonTigerRequestAndEnvelope) {
  // Three rows, each with a purpose: the first is valid but has no name, the second has a name but
  // a numeric date, and the third has only a date.
  answer = JsonFetch::ok(json{{"result",
                               {{"data",
                                 {{{"TRADE_DATE", "2024-03-15 00:00:00"}, {"CLOSE_PRICE", 1700}},
                                  {{"TRADE_DATE", 20240314}, {"SECURITY_NAME_ABBR", "贵州茅台"}},
                                  {{"TRADE_DATE", "2024-03-01 00:00:00"}}}}}}});
  // The padded code and upper-case market must come out as 600519 and sh, both in the URL and in
  // the envelope.
  const auto out = fetch_dragon_tiger_command(state, {{"code", " 600519 "}, {"market", "SH"}}, http());
  ASSERT_TRUE(out.ok) << out.value;
  const std::string url =
      "http://127.0.0.1:7/api/data/v1/get?sortColumns=TRADE_DATE&sortTypes=-1&pageSize=10&pageNumber=1"
      "&reportName=RPT_DAILYBILLBOARD_DETAILSNEW&columns=ALL&filter=%28SECURITY_CODE%3D%22600519%22%29"
      "&source=WEB&client=WEB";
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0], url);
  EXPECT_EQ(labels[0], "龙虎榜");
  EXPECT_EQ(out.value["kind"], "dragon_tiger");
  EXPECT_EQ(out.value["code"], "600519");
  EXPECT_EQ(out.value["market"], "sh");
  EXPECT_EQ(out.value["name"], "贵州茅台");  // from the refused second row
  EXPECT_EQ(out.value["dataDate"], "2024-03-15");
  // Plain concatenation matches the dump because the quotes inside the URL are percent-encoded,
  // leaving nothing for JSON to escape.
  EXPECT_EQ(out.value["source"].dump(), R"({"name":"东方财富","url":")" + url + "\"}");
  // The row with the numeric date is refused, so three rows leave two records.
  EXPECT_EQ(out.value["records"].size(), 2u);
}

TEST_F(StructuredCommand, DragonTigerShapeAndEmpty) {
  // A null result means a malformed reply, while an empty data array below is a valid reply with
  // nothing listed. They give different messages.
  answer = JsonFetch::ok(json{{"result", nullptr}});
  EXPECT_EQ(fetch_dragon_tiger_command(state, {{"code", "600519"}, {"market", "sh"}}, http()).value,
            "东财龙虎榜响应缺少数据");
  answer = JsonFetch::ok(json{{"result", {{"data", json::array()}}}});
  EXPECT_EQ(fetch_dragon_tiger_command(state, {{"code", "600519"}, {"market", "sh"}}, http()).value,
            "该股票暂无龙虎榜记录");
  // A transport failure passes through with its text unchanged.
  answer = JsonFetch::fail("东财龙虎榜请求超过3000ms");
  EXPECT_EQ(fetch_dragon_tiger_command(state, {{"code", "600519"}, {"market", "sh"}}, http()).value,
            "东财龙虎榜请求超过3000ms");
}

TEST_F(StructuredCommand, CodeAndMarketAreCheckedFirst) {
  EXPECT_EQ(fetch_fund_flow_command(state, {{"code", "600519"}, {"market", "hk"}}, http()).value, "不支持的股票市场: hk");
  EXPECT_EQ(fetch_financials_command(state, {{"code", "60051"}, {"market", "sh"}}, http()).value, "无效的股票代码: 60051");
  // Both calls fail before any request is made; the stub would have recorded one.
  EXPECT_TRUE(urls.empty());
}

TEST_F(StructuredCommand, FundFlowRowsAndDataDate) {
  // The first and last rows have 13 comma-separated parts. The middle one has 12 and is dropped.
  answer = JsonFetch::ok(json{{"data",
                               {{"name", "平安银行"},
                                {"klines",
                                 {"2024-03-14,1,2,3,4,5,6,7,8,9,10,11,12", "2024-03-15,1,2,3,4,5,6,7,8,9,10,11",
                                  "last,,2,3,4,5,6,7,8,9,10,11,12"}}}}});
  const auto out = fetch_fund_flow_command(state, {{"code", "000001"}, {"market", "sz"}}, http());
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(urls[0],
            "http://127.0.0.1:8/api/qt/stock/fflow/daykline/get?lmt=10&klt=101&secid=0.000001"
            "&fields1=f1%2Cf2%2Cf3%2Cf7&fields2=f51%2Cf52%2Cf53%2Cf54%2Cf55%2Cf56%2Cf57%2Cf58%2Cf59%2Cf60%2Cf61"
            "%2Cf62%2Cf63");
  EXPECT_EQ(labels[0], "资金流");
  EXPECT_EQ(out.value["name"], "平安银行");
  // The date is the first part of the last kept row, taken as it stands even when it is not a
  // date.
  EXPECT_EQ(out.value["dataDate"], "last");
  ASSERT_EQ(out.value["records"].size(), 2u);
  // An empty part becomes null, not zero.
  EXPECT_TRUE(out.value["records"][1]["mainNetInflow"].is_null());
}

// Three stages fail separately: no data key at all, data present but without klines, and klines
// whose rows are all too short to use.
TEST_F(StructuredCommand, FundFlowShapes) {
  answer = JsonFetch::ok(json{{"rc", 0}});
  EXPECT_EQ(fetch_fund_flow_command(state, {{"code", "000001"}, {"market", "sz"}}, http()).value, "东财资金流响应缺少数据");
  answer = JsonFetch::ok(json{{"data", nullptr}});
  EXPECT_EQ(fetch_fund_flow_command(state, {{"code", "000001"}, {"market", "sz"}}, http()).value, "东财资金流响应缺少明细");
  answer = JsonFetch::ok(json{{"data", {{"klines", {"a,b"}}}}});
  EXPECT_EQ(fetch_fund_flow_command(state, {{"code", "000001"}, {"market", "sz"}}, http()).value,
            "东财未返回可用资金流数据");
}

TEST_F(StructuredCommand, FinancialsBySecucode) {
  answer = JsonFetch::ok(json{{"result",
                               {{"data",
                                 {{{"REPORT_DATE", "2024-03-31 00:00:00"}, {"SECURITY_NAME_ABBR", "北交样本"}},
                                  {{"REPORT_DATE", "2023-12-31 00:00:00"}, {"REPORT_TYPE", "年报"}}}}}}});
  const auto out = fetch_financials_command(state, {{"code", "830799"}, {"market", "bj"}}, http());
  ASSERT_TRUE(out.ok) << out.value;
  // The filter uses the code with its upper-case market as suffix, unlike the bare code in the
  // dragon-tiger request.
  EXPECT_NE(urls[0].find("reportName=RPT_F10_FINANCE_MAINFINADATA&columns=ALL&filter=%28SECUCODE%3D%22830799.BJ%22%29"),
            std::string::npos);
  EXPECT_NE(urls[0].find("sortColumns=REPORT_DATE&sortTypes=-1&pageSize=8&"), std::string::npos);
  EXPECT_EQ(out.value["kind"], "financials");
  EXPECT_EQ(out.value["dataDate"], "2024-03-31");
  // A missing report type is an empty string, not null.
  EXPECT_EQ(out.value["records"][0]["reportType"], "");
  EXPECT_EQ(out.value["records"][1]["reportType"], "年报");
  // A row without a report date is refused, and with no rows left the command fails instead of
  // returning an empty list.
  answer = JsonFetch::ok(json{{"result", {{"data", {{{"REPORT_DATE", nullptr}}}}}}});
  EXPECT_EQ(fetch_financials_command(state, {{"code", "830799"}, {"market", "bj"}}, http()).value,
            "东财未返回可用财报数据");
  answer = JsonFetch::ok(json::array());
  EXPECT_EQ(fetch_financials_command(state, {{"code", "830799"}, {"market", "bj"}}, http()).value, "东财财报响应缺少数据");
}

}  // namespace
}  // namespace quotes
