/*
 * Checks the news rules as plain functions, with no state or HTTP. A request is first checked and
 * turned into a window with a trimmed code and China-time bounds; that window then decides which
 * announcements of a reply are kept and in what order. The selection tests build their windows
 * through the same check, so a change to the date rules can show up there too. The last test pins
 * the JSON form of a selected item.
 */
#include <gtest/gtest.h>

#include "quotes/news/news_rules.hpp"

namespace quotes {
namespace {

using nlohmann::json;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kJan1 = 1704038400000;  // 2024-01-01 00:00 China time

TEST(NewsRequest, CodeIsTrimmedAndMustBeSixAsciiDigits) {
  const auto ok = check_news_request(" 600519 ", "2024-01-01", "2024-01-15");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->code, "600519");
  EXPECT_EQ(ok->start, kJan1);
  // The last literal is split because a hex escape takes in every hex digit that follows it, so
  // \x96 would otherwise swallow 00519. Its first three bytes are not ASCII, and such a code must
  // be refused.
  for (const char* code : {"sh600519", "60051", "\xEF\xBC\x96" "00519"}) {
    EXPECT_EQ(check_news_request(code, "2024-01-01", "2024-01-02").error(), std::string("无效的股票代码: ") + code);
  }
}

TEST(NewsRequest, DatesMustBeRealAndWrittenInFull) {
  // The refused text is repeated unchanged in the message. 2023-02-29 is well written but does not
  // exist, whereas 2024-02-29 below is a real leap day.
  for (const char* date : {" 2024-01-01", "2024-1-01", "2023-02-29", "2024/01/01", "20240101", "2024-13-01"}) {
    EXPECT_EQ(check_news_request("600519", date, "2024-03-01").error(), std::string("无效的资讯日期: ") + date);
  }
  EXPECT_EQ(check_news_request("600519", "2024-02-01", "2024-02-30").error(), "无效的资讯日期: 2024-02-30");
  EXPECT_TRUE(check_news_request("600519", "2024-02-29", "2024-02-29"));
}

TEST(NewsRequest, WindowOfAtMostThirtyOneDays) {
  // The limit applies to the difference between the dates, 31 here, although the window covers 32
  // calendar days when both ends are counted.
  EXPECT_TRUE(check_news_request("600519", "2024-01-01", "2024-02-01"));
  EXPECT_EQ(check_news_request("600519", "2024-01-01", "2024-02-02").error(), "资讯日期范围不能超过31天");
  EXPECT_EQ(check_news_request("600519", "2024-01-02", "2024-01-01").error(), "资讯结束日期不能早于开始日期");
  const auto one_day = check_news_request("600519", "2024-01-01", "2024-01-01");
  ASSERT_TRUE(one_day);
  // The middle lies halfway between the midnights that begin the first and last day, so a one-day
  // window has its middle at 00:00 and not at noon.
  EXPECT_EQ(one_day->middle(), kJan1);
}

json item(const std::string& id, const std::string& date, const char* title = "公告") {
  // The category is padded with spaces so that the tests can see it trimmed.
  return json{{"art_code", id}, {"title_ch", title}, {"notice_date", date}, {"columns", {{{"column_name", " 年报 "}}}}};
}

json reply(json list) { return json{{"data", {{"list", list}}}}; }

// The result is dereferenced without a check, so the dates passed must be ones that
// check_news_request accepts.
NewsWindow window(const char* start, const char* end) { return *check_news_request("600519", start, end); }

TEST(NewsSelection, KeepsTheWindowDaysInclusive) {
  // The last day counts up to 23:59:59, while the following midnight is outside. A bare date means
  // 00:00, which puts "d" 12 hours from the middle and "a" almost 36, so "d" comes first despite
  // its later place in the list.
  const auto items = select_stock_news(reply({item("a", "2024-01-02 23:59:59"), item("b", "2024-01-03 00:00:00"),
                                               item("c", "2023-12-31 23:59:59"), item("d", "2024-01-01")}),
                                       window("2024-01-01", "2024-01-02"));
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].id, "d");  // the middle is 2024-01-01 12:00
  EXPECT_EQ((*items)[1].id, "a");
  EXPECT_EQ((*items)[1].category, "年报");
  EXPECT_EQ((*items)[1].source, "东方财富公告");
}

TEST(NewsSelection, NearestTheMiddleFirstStableAndEachIdOnce) {
  // Window 2024-01-01..2024-01-03: middle 2024-01-02 00:00.
  const auto items = select_stock_news(reply({item("far", "2024-01-02 02:00"), item("x", "2024-01-01 23:00"),
                                               item("y", "2024-01-02 01:00"), item("x", "2024-01-02 00:30")}),
                                       window("2024-01-01", "2024-01-03"));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].id, "x");
  EXPECT_EQ((*items)[0].published_at, kJan1 + 24 * kHour + kHour / 2);  // the nearer copy survives
  EXPECT_EQ((*items)[1].id, "y");
  EXPECT_EQ((*items)[2].id, "far");
}

TEST(NewsSelection, MalformedElementsAreDropped) {
  json no_columns = item("e", "2024-01-01 10:00");
  no_columns.erase("columns");
  json blank_title = item("f", "2024-01-01 10:00", "  ");
  // A title_ch that is present but blank drops the item, even with a good title beside it. title
  // is used when title_ch is absent, as for "h".
  blank_title["title"] = "有标题";
  json numeric_id = item("g", "2024-01-01 10:00");
  numeric_id["art_code"] = 123;
  json title_only = item("h", "2024-01-01 10:00");
  title_only.erase("title_ch");
  title_only["title"] = " 旧标题 ";
  const auto items = select_stock_news(
      reply({no_columns, blank_title, numeric_id, title_only, item(" ", "2024-01-01"), item("i", "2024-01-01T10:00"), 5}),
      window("2024-01-01", "2024-01-01"));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].id, "e");
  EXPECT_EQ((*items)[0].category, "");
  EXPECT_EQ((*items)[1].title, "旧标题");
}

TEST(NewsSelection, AtMostSixAndAListIsRequired) {
  json list = json::array();
  // The nine items run from 10:00 to 18:00 on the one day of the window, so the cut to six comes
  // from the limit and not from the dates.
  for (int i = 0; i < 9; ++i) list.push_back(item("n" + std::to_string(i), "2024-01-01 1" + std::to_string(i) + ":00"));
  const auto items = select_stock_news(reply(list), window("2024-01-01", "2024-01-01"));
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 6u);
  EXPECT_EQ(select_stock_news(json{{"data", nullptr}}, window("2024-01-01", "2024-01-01")).error(),
            "东财资讯响应缺少公告列表");
  // Here list is an object, {"a":1}, which is refused just like a missing list.
  EXPECT_EQ(select_stock_news(json{{"data", {{"list", {{"a", 1}}}}}}, window("2024-01-01", "2024-01-01")).error(),
            "东财资讯响应缺少公告列表");
}

TEST(NewsJson, KeysInOrder) {
  StockNewsItem i{"AN1", "标题", 1704038400000, "东方财富公告", ""};
  // ordered_json keeps the keys as inserted, where plain json would sort them by name. An empty
  // category is still written out.
  EXPECT_EQ(nlohmann::ordered_json({i}).dump(),
            R"([{"id":"AN1","title":"标题","publishedAt":1704038400000,"source":"东方财富公告","category":""}])");
}

}  // namespace
}  // namespace quotes
