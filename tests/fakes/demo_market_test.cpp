#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/demo_market.hpp"
#include "fakes/http_fake.hpp"

namespace {

using nlohmann::json;
using tavelund::fakes::HttpFake;

TEST(DemoMarket, AnswersEveryRequestedCodeAndFullSeries) {
  HttpFake fake;
  const auto settings = tavelund::fakes::demo_market_settings(fake.base_url());
  const std::string push2 = settings.at("market.eastmoney.push2_base").substr(fake.base_url().size());
  const std::string history = settings.at("market.eastmoney.history_base").substr(fake.base_url().size());
  httplib::Client client("127.0.0.1", fake.port());

  auto quotes = client.Get(push2 + "/api/qt/ulist.np/get?secids=1.600519,0.399006,0.123456&fields=f2");
  ASSERT_TRUE(quotes);
  const auto diff = json::parse(quotes->body)["data"]["diff"];
  ASSERT_EQ(diff.size(), 3u);
  EXPECT_EQ(diff[0]["f14"], "贵州茅台");
  EXPECT_EQ(diff[1]["f12"], "399006");
  EXPECT_EQ(diff[1]["f13"], 0);
  EXPECT_GT(diff[2]["f2"].get<double>(), 0);

  for (const char* klt : {"101", "102", "103"}) {
    auto bars = client.Get(history + "/api/qt/stock/kline/get?secid=0.000858&klt=" + std::string(klt));
    ASSERT_TRUE(bars);
    const auto lines = json::parse(bars->body)["data"]["klines"];
    ASSERT_EQ(lines.size(), 500u) << klt;
    std::string previous;
    for (const auto& line : lines) {
      const auto text = line.get<std::string>();
      double open, close, high, low;
      ASSERT_EQ(std::sscanf(text.c_str() + 11, "%lf,%lf,%lf,%lf", &open, &close, &high, &low), 4) << text;
      EXPECT_TRUE(high >= open && high >= close && low <= open && low <= close && low > 0) << text;
      EXPECT_LT(previous, text.substr(0, 10));
      previous = text.substr(0, 10);
    }
  }
  auto minutes = client.Get(history + "/api/qt/stock/trends2/get?secid=1.600036");
  ASSERT_TRUE(minutes);
  EXPECT_EQ(json::parse(minutes->body)["data"]["trends"].size(), 242u);
}

}  // namespace
