// "fetch_stock_news" against the fake announcement service (tests/fakes/routes/news.json).

#include <gtest/gtest.h>

#include "fakes/http_fake.hpp"
#include "quotes/news/news_commands.hpp"

namespace quotes {
namespace {

using tavelund::fakes::HttpFake;

// state takes its settings from fake, so fake has to be declared first and is destroyed last.
struct NewsAgainstFake : ::testing::Test {
  HttpFake fake;
  market::MarketState state{fake.settings()};
};

TEST_F(NewsAgainstFake, SixNearestTheMiddleEachIdOnce) {
  const auto out =
      fetch_stock_news_command(state, {{"code", "600519"}, {"startDate", "2024-01-01"}, {"endDate", "2024-01-15"}});
  ASSERT_TRUE(out.ok) << out.value;
  std::vector<std::string> ids;
  for (const auto& item : out.value) ids.push_back(item["id"]);
  // Middle 2024-01-08 00:00: 01-08 09:00 (9 h), 01-07 20:00 (4 h), 01-09 08:00 (32 h), 01-05 17:00 (55 h),
  // 01-10 19:30 (67.5 h), 01-03 10:00 (110 h); the later copy of AN202401081 and the two farthest are left out.
  EXPECT_EQ(ids, (std::vector<std::string>{"AN202401071", "AN202401081", "AN202401091", "AN202401051", "AN202401101",
                                           "AN202401031"}));
  // 1704628800000 is 2024-01-07 20:00 China time, the item four hours from the middle.
  EXPECT_EQ(out.value[0].dump(),
            R"({"id":"AN202401071","title":"关于高管辞职的公告","publishedAt":1704628800000,"source":"东方财富公告","category":"高管人员任职变动"})");
  const auto hits = fake.hits_for("news.eastmoney.600519");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].query,
            "sr=-1&page_size=50&page_index=1&ann_type=A&client_source=web&stock_list=600519&begin_time=2024-01-01"
            "&end_time=2024-01-15");
  EXPECT_EQ(hits[0].header("Referer"), fake.base_url());
}

TEST_F(NewsAgainstFake, WindowTooLongIsRefusedWithoutARequest) {
  // The dates are 32 days apart. An empty list of hits shows that the check comes before the
  // request.
  const auto out =
      fetch_stock_news_command(state, {{"code", "600519"}, {"startDate", "2024-01-01"}, {"endDate", "2024-02-02"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, "资讯日期范围不能超过31天");
  EXPECT_TRUE(fake.hits().empty());
}

TEST_F(NewsAgainstFake, ServiceFailuresAreTheFetchMessages) {
  fake.set_override("news.eastmoney.600519", {.status = 503});
  auto out = fetch_stock_news_command(state, {{"code", "600519"}, {"startDate", "2024-01-01"}, {"endDate", "2024-01-02"}});
  // Just the start is compared, since the rest of the text depends on how the status is worded.
  EXPECT_EQ(out.value.get<std::string>().find("东财资讯请求失败: "), 0u) << out.value;
  fake.set_override("news.eastmoney.600519", {.body = std::string("{\"data\":null}")});
  out = fetch_stock_news_command(state, {{"code", "600519"}, {"startDate", "2024-01-01"}, {"endDate", "2024-01-02"}});
  EXPECT_EQ(out.value, "东财资讯响应缺少公告列表");
  // None of the four elements is a usable announcement, but the list itself is present. Bad
  // elements are dropped one by one, so the result is a success with an empty array, unlike the
  // missing list above.
  fake.set_override("news.eastmoney.600519", {.body = std::string("{\"data\":{\"list\":[1,\"x\",null,{}]}}")});
  out = fetch_stock_news_command(state, {{"code", "600519"}, {"startDate", "2024-01-01"}, {"endDate", "2024-01-02"}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value.size(), 0u);
}

}  // namespace
}  // namespace quotes
