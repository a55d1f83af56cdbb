// The K-line commands against the fake data services (tests/fakes/routes/kline.json).

#include <gtest/gtest.h>

#include "fakes/http_fake.hpp"
#include "quotes/kline/kline_commands.hpp"

namespace quotes {
namespace {

using nlohmann::json;
using tavelund::fakes::HttpFake;

// googletest builds a new fixture for each test, so overrides and recorded hits start fresh. fake
// must stay declared before state, because state is initialised from fake.settings() and members
// are built in order of declaration.
struct KlineAgainstFake : ::testing::Test {
  HttpFake fake;
  market::MarketState state{fake.settings()};
};

json us_aapl() {
  return {{"market", "us"},
          {"symbol", "AAPL"},
          {"instrumentType", "stock"},
          {"currency", "USD"},
          {"providerIds", {{"eastmoney", "105.AAPL"}, {"tencent", {{"quote", "AAPL.OQ"}, {"kline", "usAAPL.OQ"}}}}}};
}

// The comparison is strict, so two bars with the same ts fail as well as bars out of order. A
// series of zero or one bar passes without a comparison, which is why callers check the size
// separately.
void expect_ascending(const nlohmann::ordered_json& bars) {
  for (std::size_t i = 1; i < bars.size(); ++i) {
    EXPECT_LT(bars[i - 1]["ts"].get<std::int64_t>(), bars[i]["ts"].get<std::int64_t>());
  }
}

TEST_F(KlineAgainstFake, AshareDaySeriesFromEastmoney) {
  const auto out = fetch_kline_command(state, {{"code", "600519"}, {"market", "sh"}, {"period", "day"}});
  ASSERT_TRUE(out.ok) << out.value;
  ASSERT_EQ(out.value.size(), 40u);
  expect_ascending(out.value);
  // Comparing the dumped text pins the key order and the number formatting along with the values.
  // The ts is 2024-01-02 20:00 China time, the stamp a day bar gets.
  EXPECT_EQ(out.value[0].dump(),
            R"({"ts":1704196800000,"open":1680.0,"high":1693.44,"low":1649.89,"close":1663.2,"volume":2000000.0,"amount":3326400000.0})");
  const auto hits = fake.hits_for("kline.eastmoney.sh600519.day");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].header("Referer"), fake.base_url());
  // Tencent is a fallback: once Eastmoney has given a usable series it must not be asked at all.
  EXPECT_TRUE(fake.hits_for("kline.tencent.sh600519.day").empty());
}

TEST_F(KlineAgainstFake, TencentAnswersWhenEastmoneyFails) {
  fake.set_override("kline.eastmoney.sh600519.day", {.status = 502});
  // "daily" has to mean the same as "day" here: the override sits on the .day route, and the 10
  // bars are Tencent's where Eastmoney would have given 40.
  const auto out = fetch_kline_command(state, {{"code", "600519"}, {"market", "sh"}, {"period", "daily"}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value.size(), 10u);
  EXPECT_EQ(out.value[0]["volume"], 2500200.0);  // 25002 hands
}

TEST_F(KlineAgainstFake, MinuteBarsFromBothSources) {
  auto out = fetch_kline_command(state, {{"code", "600519"}, {"market", "sh"}, {"period", "minute"}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value.size(), 30u);
  fake.set_override("kline.eastmoney.sh600519.minute", {.status = 500});
  // "min" is a second spelling of "minute". The state is the same as in the first call, so the
  // drop from 30 bars to 20 comes from the override alone.
  out = fetch_kline_command(state, {{"code", "600519"}, {"market", "sh"}, {"period", "min"}});
  ASSERT_TRUE(out.ok) << out.value;
  ASSERT_EQ(out.value.size(), 20u);
  EXPECT_EQ(out.value[12]["volume"], 0.0);  // the corrected print
  // Tencent sends running totals, and a bar's volume is the difference from the previous total.
  // 13900 shares are a rise of 139 hands over the lowered total of bar 12.
  EXPECT_EQ(out.value[13]["volume"], 13900.0);  // measured from the lowered total
  expect_ascending(out.value);
}

TEST_F(KlineAgainstFake, IncompleteEastmoneySeriesIsNamedInTheMessage) {
  const auto out = fetch_kline_command(state, {{"code", "000001"}, {"market", "sz"}, {"period", "day"}});
  EXPECT_FALSE(out.ok);
  const std::string message = out.value.get<std::string>();
  // Comparing the position with 0 anchors the text at the start of the message and leaves the
  // detail after the last colon open. Both failures are named, in the order the sources were
  // tried.
  EXPECT_EQ(message.find("东财K线失败: 东财K线完整性不足: raw=10 usable=7; 腾讯回退失败: 腾讯K线请求失败: "), 0u)
      << message;
}

TEST_F(KlineAgainstFake, UsMinuteNeverReachesTheFake) {
  const auto out = fetch_asset_kline_command(state, {{"asset", us_aapl()}, {"period", "minute"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, "美股分时K线暂不支持，仅支持day/week/month");
  // hits() covers every route, so this shows that the period is refused before any source is
  // contacted, fallbacks included.
  EXPECT_TRUE(fake.hits().empty());
}

TEST_F(KlineAgainstFake, UsDaySeriesFromYahooWhenEastmoneyAndTencentAnswer500) {
  // No override is set yet: the 500 answers are the fake's standing replies for this symbol. The
  // single hit on each of the two routes below shows that both were tried before Yahoo.
  const auto out = fetch_asset_kline_command(state, {{"asset", us_aapl()}, {"period", "day"}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value.size(), 11u);  // the holiday row with nulls is skipped
  expect_ascending(out.value);
  EXPECT_EQ(fake.hits_for("kline.eastmoney.usAAPL.day").size(), 1u);
  EXPECT_EQ(fake.hits_for("kline.tencent.usAAPL.day").size(), 1u);
  const auto yahoo = fake.hits_for("kline.yahoo.AAPL.day");
  ASSERT_EQ(yahoo.size(), 1u);
  EXPECT_EQ(yahoo[0].query, "range=10y&interval=1d&events=div%2Csplits");

  // With the last source failing too, the command has nothing left to try and joins the three
  // failures into one message, in the order of the attempts.
  fake.set_override("kline.yahoo.AAPL.day", {.status = 404});
  const auto failed = fetch_asset_kline_command(state, {{"asset", us_aapl()}, {"period", "day"}});
  EXPECT_FALSE(failed.ok);
  const std::string message = failed.value.get<std::string>();
  EXPECT_EQ(message.find("东财K线失败: "), 0u);
  EXPECT_LT(message.find("; 腾讯回退失败: "), message.find("; Yahoo回退失败: YahooK线请求失败: "));
}

TEST_F(KlineAgainstFake, HongKongReplyIdentityIsChecked) {
  json hk = {{"market", "hk"},
             {"symbol", "00700"},
             {"instrumentType", "stock"},
             {"currency", "HKD"},
             {"providerIds", {{"eastmoney", "116.00700"}}}};
  const auto out = fetch_asset_kline_command(state, {{"asset", hk}, {"period", "day"}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value.size(), 8u);
  // 15000002 is not a multiple of 100, so it cannot have come from multiplying whole hands by 100.
  EXPECT_EQ(out.value[0]["volume"], 15000002.0);  // shares, not hands
  EXPECT_NE(fake.hits_for("kline.eastmoney.hk00700.day")[0].query.find("fqt=0"), std::string::npos);
}

TEST_F(KlineAgainstFake, MalformedRepliesGiveMessagesNotCrashes) {
  // The first two bodies are not JSON. The others parse but have the wrong shape: data as an
  // array, an array at the top, and klines whose elements are not text rows.
  for (const char* body : {"", "not json", "{\"data\":[1,2]}", "[]", "{\"data\":{\"klines\":[1,null,{},[\"a\"]]}}"}) {
    fake.set_override("kline.eastmoney.sh600519.day", {.body = std::string(body)});
    // Tencent gets the same body, as otherwise the fallback could answer and hide how the
    // Eastmoney reply was handled.
    fake.set_override("kline.tencent.sh600519.day", {.body = std::string(body)});
    const auto out = fetch_kline_command(state, {{"code", "600519"}, {"market", "sh"}, {"period", "day"}});
    EXPECT_FALSE(out.ok) << body;
    EXPECT_EQ(out.value.get<std::string>().find("东财K线失败: 东财"), 0u) << out.value;
  }
}

}  // namespace
}  // namespace quotes
