/*
 * Follows the K-line commands through their chain of sources: Eastmoney first, then Tencent, then
 * Yahoo for US assets only. The fixture replaces the network with a function that records each
 * request and answers by source label, so a test sets its answers, runs a command, and then reads
 * both the result and the addresses asked for. Arguments are checked before the first request,
 * which the tests show by an empty record. When every source fails, their errors are joined into
 * one message.
 */
#include <gtest/gtest.h>

#include "quotes/kline/kline_commands.hpp"

namespace quotes {
namespace {

using nlohmann::json;

struct Request {
  std::string url, referer, label;
};

// The settings are declared before the state because the state is built from them. Each source
// gets its own port, so an address in the record shows which one was asked.
struct KlineChain : ::testing::Test {
  app_config::Settings settings{{{"market.eastmoney.history_base", "http://127.0.0.1:1"},
                                 {"market.tencent.kline_base", "http://127.0.0.1:2"},
                                 {"market.yahoo.chart_base", "http://127.0.0.1:3"},
                                 {"market.eastmoney.web_origin", "https://em.example"},
                                 {"market.tencent.web_origin", "https://tc.example"},
                                 {"market.yahoo.web_origin", "https://yh.example"}}};
  market::MarketState state{settings};
  std::vector<Request> requests;
  std::map<std::string, JsonFetch> answers;  // by label; missing: a 500 failure

  KlineHttp http() {
    // The function holds a pointer to the fixture, so it must not outlive the test. It records the
    // request before looking for an answer, so failed attempts are counted too.
    return [this](const std::string& url, const std::string& referer, const std::string& label) {
      requests.push_back({url, referer, label});
      const auto it = answers.find(label);
      if (it != answers.end()) return it->second;
      return JsonFetch::fail(label + "K线请求失败: HTTP status server error (500 Internal Server Error)");
    };
  }
};

// The three sources know the share by different ids: 105.AAPL, usAAPL.OQ and the plain symbol. A
// test can thus tell from the address whether the right one was used.
json us_asset() {
  return {{"market", "us"},
          {"symbol", "AAPL"},
          {"instrumentType", "stock"},
          {"currency", "USD"},
          {"providerIds", {{"eastmoney", "105.AAPL"}, {"tencent", {{"quote", "AAPL.OQ"}, {"kline", "usAAPL.OQ"}}}}}};
}

json em_days(const std::vector<const char*>& dates) {
  json rows = json::array();
  // The prices run open, close, high, low, followed by volume and amount. Taken in another order,
  // with 10.5 as high and 11 as low, the bar would be invalid.
  for (const char* d : dates) rows.push_back(std::string(d) + ",10,10.5,11,9,100,1000");
  return {{"data", {{"klines", rows}}}};
}

json yahoo_days(const std::vector<std::int64_t>& ts) {
  json n = json::array(), o = json::array();
  // One value per timestamp, used for all five columns: every bar is flat at 10, which is valid,
  // so only the times differ.
  for (std::size_t i = 0; i < ts.size(); ++i) o.push_back(10);
  return {{"chart",
           {{"result",
             {{{"meta", {{"symbol", "AAPL"}}},
               {"timestamp", ts},
               {"indicators", {{"quote", {{{"open", o}, {"high", o}, {"low", o}, {"close", o}, {"volume", o}}}}}}}}}}}};
}

TEST_F(KlineChain, UsMinuteIsRefusedBeforeAnyRequest) {
  const auto out = fetch_asset_kline_command(state, {{"asset", us_asset()}, {"period", "minute"}}, http());
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, "美股分时K线暂不支持，仅支持day/week/month");
  EXPECT_TRUE(requests.empty());
}

TEST_F(KlineChain, EastmoneyAnswersFirstWithTheExactAddress) {
  // The days are given newest first, so the ascending order checked below has to come from the
  // command.
  answers.insert_or_assign("东财", JsonFetch::ok(em_days({"2024-01-03", "2024-01-02"})));
  // The code is trimmed, SH is matched without regard to case and becomes the prefix 1., and
  // Weekly turns into klt=102.
  const auto out = fetch_kline_command(state, {{"code", " 600519 "}, {"market", "SH"}, {"period", "Weekly"}}, http());
  ASSERT_TRUE(out.ok) << out.value;
  ASSERT_EQ(out.value.size(), 2u);
  EXPECT_LT(out.value[0]["ts"].get<std::int64_t>(), out.value[1]["ts"].get<std::int64_t>());
  // The row says 100 and the bar 10000: for this A-share the volume is multiplied by 100.
  EXPECT_EQ(out.value[0]["volume"], 10000.0);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url,
            "http://127.0.0.1:1/api/qt/stock/kline/get?secid=1.600519&klt=102&fqt=1&fields1=f1,f2,f3,f4,f5,f6"
            "&fields2=f51,f52,f53,f54,f55,f56,f57,f58&end=20500101&lmt=500");
  EXPECT_EQ(requests[0].referer, "https://em.example");
}

TEST_F(KlineChain, MinuteAddresses) {
  // No answers are set, so both sources fail and both addresses land in the record. Shenzhen is
  // written 0. for the first source and sz for the second.
  fetch_kline_command(state, {{"code", "000001"}, {"market", "sz"}, {"period", "intraday"}}, http());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url,
            "http://127.0.0.1:1/api/qt/stock/trends2/get?secid=0.000001&fields1=f1,f2,f3,f4,f5,f6,f7,f8,f9,f10,f11,"
            "f12,f13&fields2=f51,f52,f53,f54,f55,f56,f57,f58&ndays=1&iscr=0");
  EXPECT_EQ(requests[1].url, "http://127.0.0.1:2/appstock/app/minute/query?code=sz000001");
  EXPECT_EQ(requests[1].referer, "https://tc.example");
}

TEST_F(KlineChain, AshareFallsBackToTencentOnly) {
  answers.insert_or_assign("腾讯", JsonFetch::ok(json{{"data", {{"sh600519", {{"qfqday", {{"2024-01-02", 10, 10.5, 11, 9, 1}}}}}}}}));
  auto out = fetch_kline_command(state, {{"code", "600519"}, {"market", "sh"}, {"period", "day"}}, http());
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(requests.back().url, "http://127.0.0.1:2/appstock/app/fqkline/get?param=sh600519,day,,,500,qfq");

  answers.clear();
  // Both the answers and the record are emptied, so that the count below covers the second command
  // alone.
  requests.clear();
  out = fetch_kline_command(state, {{"code", "600519"}, {"market", "sh"}, {"period", "month"}}, http());
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value,
            "东财K线失败: 东财K线请求失败: HTTP status server error (500 Internal Server Error); "
            "腾讯回退失败: 腾讯K线请求失败: HTTP status server error (500 Internal Server Error)");
  EXPECT_EQ(requests.size(), 2u);  // Yahoo is never tried for an A-share
}

TEST_F(KlineChain, UsDaySeriesComesFromYahooWhenBothFail) {
  answers.insert_or_assign("Yahoo", JsonFetch::ok(yahoo_days({1704300000, 1704200000, 1704400000})));
  const auto out = fetch_asset_kline_command(state, {{"asset", us_asset()}, {"period", "day"}}, http());
  ASSERT_TRUE(out.ok) << out.value;
  ASSERT_EQ(out.value.size(), 3u);
  // Yahoo's times are in seconds: 1704200000 becomes 1704200000000. It was second in the reply and
  // comes first here, so the bars were sorted as well.
  EXPECT_EQ(out.value[0]["ts"], 1704200000000);
  EXPECT_EQ(out.value[2]["ts"], 1704400000000);
  ASSERT_EQ(requests.size(), 3u);
  // Holds only if fqt=0 stands right behind the ampersand. If both were absent, the right side
  // would wrap round to 0 and the check would still fail. A-shares ask for fqt=1 instead.
  EXPECT_EQ(requests[0].url.find("fqt=0"), requests[0].url.find("&fqt=") + 1);
  EXPECT_EQ(requests[1].url, "http://127.0.0.1:2/appstock/app/fqkline/get?param=usAAPL.OQ,day,,,500,qfq");
  EXPECT_EQ(requests[2].url, "http://127.0.0.1:3/v8/finance/chart/AAPL?range=10y&interval=1d&events=div%2Csplits");
  EXPECT_EQ(requests[2].referer, "https://yh.example");
}

TEST_F(KlineChain, UsFailureNamesAllThreeSourcesInOrder) {
  answers.insert_or_assign("Yahoo", JsonFetch::fail("YahooK线请求超过1200ms"));
  const auto out = fetch_asset_kline_command(state, {{"asset", us_asset()}, {"period", "MONTH"}}, http());
  EXPECT_FALSE(out.ok);
  const std::string message = out.value.get<std::string>();
  EXPECT_EQ(message.find("东财K线失败: "), 0u);
  EXPECT_NE(message.find("; 腾讯回退失败: "), std::string::npos);
  EXPECT_NE(message.find("; Yahoo回退失败: YahooK线请求超过1200ms"), std::string::npos);
  // Reading the third request relies on all three sources having been tried. MONTH becomes 1mo for
  // Yahoo.
  EXPECT_NE(requests[2].url.find("interval=1mo"), std::string::npos);
}

TEST_F(KlineChain, ChecksBeforeAnyRequest) {
  struct Case {
    json args;
    const char* message;
  };
  json bad_asset = us_asset();
  // Upper case is refused in a structured asset, while the plain command accepts SH.
  bad_asset["market"] = "US";
  json incomplete = us_asset();
  incomplete.erase("providerIds");
  // The refusals quote differently: the market appears trimmed and in lower case, the period
  // exactly as it was sent.
  for (const Case& c : {
           Case{{{"code", "60051"}, {"market", "sh"}, {"period", "day"}}, "无效的股票代码: 60051"},
           Case{{{"code", "600519"}, {"market", " HK "}, {"period", "day"}}, "不支持的股票市场: hk"},
           Case{{{"code", "600519"}, {"market", "sh"}, {"period", " hour "}}, "不支持的K线周期:  hour "},
       }) {
    const auto out = fetch_kline_command(state, c.args, http());
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, c.message);
  }
  // Both the asset and the period are wrong here; the message shows that the asset is checked
  // first.
  auto out = fetch_asset_kline_command(state, {{"asset", bad_asset}, {"period", "hour"}}, http());
  EXPECT_EQ(out.value, "无效的结构化证券身份: market=US symbol=AAPL");
  out = fetch_asset_kline_command(state, {{"asset", incomplete}, {"period", "day"}}, http());
  // The bridge frames this as the `asset` argument's refusal before the handler runs.
  EXPECT_EQ(out.value, "missing field `providerIds`");
  // The record is never cleared in this test, so this one check covers all five commands.
  EXPECT_TRUE(requests.empty());
}

}  // namespace
}  // namespace quotes
