#include <gtest/gtest.h>

#include "quotes/news/news_commands.hpp"

namespace quotes {
namespace {

using nlohmann::json;

struct NewsCommand : ::testing::Test {
  app_config::Settings settings{{{"market.eastmoney.announcement_base", "http://127.0.0.1:9"},
                                 {"market.eastmoney.web_origin", "https://em.example"}}};
  market::MarketState state{settings};
  std::vector<std::string> urls;
  JsonFetch answer = JsonFetch::ok(json{{"data", {{"list", json::array()}}}});

  NewsHttp http() {
    // The lambda captures this and reads answer when it is called, so a test may change answer
    // between two commands. It must not outlive the fixture.
    return [this](const std::string& url, const std::string& referer) {
      urls.push_back(url);
      EXPECT_EQ(referer, "https://em.example");
      return answer;
    };
  }
};

TEST_F(NewsCommand, RefusesBeforeAnyRequest) {
  struct Case {
    json args;
    const char* message;
  };
  for (const Case& c : {
           // February 2 is 32 days after January 1, one more than allowed.
           Case{{{"code", "600519"}, {"startDate", "2024-01-01"}, {"endDate", "2024-02-02"}}, "资讯日期范围不能超过31天"},
           Case{{{"code", "sh600519"}, {"startDate", "2024-01-01"}, {"endDate", "2024-01-02"}}, "无效的股票代码: sh600519"},
           Case{{{"code", "600519"}, {"startDate", "2024-01-01"}, {"endDate", "2024-1-02"}}, "无效的资讯日期: 2024-1-02"},
           Case{{{"code", "600519"}, {"startDate", "2024-01-03"}, {"endDate", "2024-01-02"}}, "资讯结束日期不能早于开始日期"},
       }) {
    const auto out = fetch_stock_news_command(state, c.args, http());
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, c.message);
  }
  EXPECT_TRUE(urls.empty());
}

TEST_F(NewsCommand, SendsTheTrimmedCodeAndTheDatesAsGiven) {
  const auto out =
      fetch_stock_news_command(state, {{"code", " 600519 "}, {"startDate", "2024-01-01"}, {"endDate", "2024-02-01"}}, http());
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, nlohmann::ordered_json::array());
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0],
            "http://127.0.0.1:9/api/security/ann?sr=-1&page_size=50&page_index=1&ann_type=A&client_source=web"
            "&stock_list=600519&begin_time=2024-01-01&end_time=2024-02-01");
}

TEST_F(NewsCommand, FetchAndShapeFailuresAreTheRejection) {
  answer = JsonFetch::fail("东财资讯请求超过1200ms");
  auto out = fetch_stock_news_command(state, {{"code", "600519"}, {"startDate", "2024-01-01"}, {"endDate", "2024-01-01"}}, http());
  EXPECT_EQ(out.value, "东财资讯请求超过1200ms");
  // The fetch succeeds this time, so the message comes from reading the reply.
  answer = JsonFetch::ok(json{{"data", nullptr}});
  out = fetch_stock_news_command(state, {{"code", "600519"}, {"startDate", "2024-01-01"}, {"endDate", "2024-01-01"}}, http());
  EXPECT_EQ(out.value, "东财资讯响应缺少公告列表");
}

}  // namespace
}  // namespace quotes
