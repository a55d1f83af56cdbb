// The structured-data commands against the fake Eastmoney services (tests/fakes/routes/structured.json).

#include <gtest/gtest.h>

#include "fakes/http_fake.hpp"
#include "quotes/structured/structured_commands.hpp"

namespace quotes {
namespace {

using tavelund::fakes::HttpFake;

// The commands are called without a stub here, so requests travel over HTTP to the fake. state
// takes its addresses from fake.settings(), so fake must be declared first.
struct StructuredAgainstFake : ::testing::Test {
  HttpFake fake;
  market::MarketState state{fake.settings()};
};

TEST_F(StructuredAgainstFake, DragonTigerList) {
  const auto out = fetch_dragon_tiger_command(state, {{"code", " 600519 "}, {"market", "SH"}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value["name"], "贵州茅台");  // the first row has none
  EXPECT_EQ(out.value["dataDate"], "2024-03-15");
  // Comparing the dump pins key order and number formatting as well as the values.
  EXPECT_EQ(out.value["records"][0].dump(),
            R"({"tradeDate":"2024-03-15","reason":"日涨幅偏离值达到7%的前5只证券","explanation":"机构买入，成功率41.38%",)"
            R"("close":1755.0,"changePercent":7.05,"turnoverRatePercent":0.62,"buyAmount":1500000000.0,)"
            R"("sellAmount":620000000.0,"netAmount":880000000.0,"marketName":"上交所主板"})");
  const auto hits = fake.hits_for("structured.dragon_tiger.600519");
  ASSERT_EQ(hits.size(), 1u);
  // Ties the reported source URL to the query the fake actually received, so the link in the
  // envelope cannot drift from the request made.
  EXPECT_EQ(out.value["source"]["url"], fake.base_url() + "/eastmoney/datacenter/api/data/v1/get?" + hits[0].query);
  EXPECT_EQ(hits[0].header("Accept"), "application/json");

  const auto none = fetch_dragon_tiger_command(state, {{"code", "000001"}, {"market", "sz"}});
  EXPECT_EQ(none.value, "东财龙虎榜响应缺少数据");
}

// Rows arrive oldest first, so the data date comes from the last record. The dragon-tiger and
// financial commands sort newest first and take it from the first.
TEST_F(StructuredAgainstFake, FundFlowOldestFirstDatedByTheLastRow) {
  const auto out = fetch_fund_flow_command(state, {{"code", "600519"}, {"market", "sh"}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value["kind"], "fund_flow");
  // Ten records match the lmt=10 in the request: the weekdays from 4 to 15 March.
  EXPECT_EQ(out.value["records"].size(), 10u);
  EXPECT_EQ(out.value["records"][0]["tradeDate"], "2024-03-04");
  EXPECT_EQ(out.value["dataDate"], "2024-03-15");
  EXPECT_NE(out.value["source"]["url"].get<std::string>().find("fields2=f51%2Cf52%2C"), std::string::npos);
  EXPECT_EQ(fetch_fund_flow_command(state, {{"code", "000001"}, {"market", "sz"}}).value, "东财资金流响应缺少明细");
}

TEST_F(StructuredAgainstFake, FinancialRows) {
  const auto out = fetch_financials_command(state, {{"code", "600519"}, {"market", "sh"}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value["dataDate"], "2024-03-31");
  ASSERT_EQ(out.value["records"].size(), 3u);
  EXPECT_EQ(out.value["records"][0]["reportType"], "2024一季报");
  EXPECT_EQ(out.value["records"][2]["reportType"], "年报");  // REPORT_DATE_NAME null
  EXPECT_EQ(out.value["records"][0]["currency"], "CNY");
  // For this code the fake's reply yields no usable row, which is an error and not an empty
  // success.
  EXPECT_EQ(fetch_financials_command(state, {{"code", "000001"}, {"market", "sz"}}).value, "东财未返回可用财报数据");
}

TEST_F(StructuredAgainstFake, OversizedBodyIsRefusedByTheCap) {
  // The body is one byte over 2 MiB (2 x 1024 x 1024 + 1). Chunked transfer announces no total
  // length, so the limit has to act on the bytes as they arrive.
  fake.set_override("structured.financials.600519",
                    {.body = std::string(2'097'153, ' '), .chunked = std::size_t{65536}});
  const auto out = fetch_financials_command(state, {{"code", "600519"}, {"market", "sh"}});
  // Spaces alone are not valid JSON either, so this message shows that the size is judged before
  // parsing.
  EXPECT_EQ(out.value, "东财财报响应体过大");
}

}  // namespace
}  // namespace quotes
