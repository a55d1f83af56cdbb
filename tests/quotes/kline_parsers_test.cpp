/*
 * Hand-built JSON replies go straight into the K-line parsers, without network or command layer.
 * Small builders make a well-formed Eastmoney, Tencent or Yahoo reply, and the tests then damage
 * or vary one part of it. A parser gives back either bars or an error text, and the exact text is
 * pinned because the commands pass it on inside their own messages. The asset handed in matters as
 * much as the reply: its market decides whether volumes are multiplied from hands to shares,
 * whether the reply must name the security, and which Tencent array is acceptable.
 */
#include <gtest/gtest.h>

#include "quotes/kline/kline_parsers.hpp"

namespace quotes {
namespace {

using nlohmann::json;

market::AssetKey ashare() {
  market::AssetKey a;
  a.market = "sh";
  a.symbol = "600519";
  a.instrument_type = "stock";
  a.currency = "CNY";
  a.provider_ids.eastmoney = "1.600519";
  return a;
}

market::AssetKey hk() {
  market::AssetKey a;
  a.market = "hk";
  a.symbol = "00700";
  a.instrument_type = "stock";
  a.currency = "HKD";
  // The same text is passed to the parser as the requested id. A reply matches it when its market
  // is 116 and its code is 00700, the two halves around the dot.
  a.provider_ids.eastmoney = "116.00700";
  return a;
}

market::AssetKey us() {
  market::AssetKey a;
  a.market = "us";
  a.symbol = "AAPL";
  a.instrument_type = "stock";
  a.currency = "USD";
  a.provider_ids.eastmoney = "105.AAPL";
  return a;
}

// 2024-01-D, open close high low volume amount
std::string em_row(int day, const char* tail = "10,10.5,11,9,100,1000") {
  char buf[64];
  std::snprintf(buf, sizeof buf, "2024-01-%02d,", day);
  return std::string(buf) + tail;
}

// extra is merged beside the rows inside data, which is where the parser looks for the market and
// code of a foreign security.
json em_reply(const std::vector<std::string>& rows, json extra = json::object()) {
  json data = extra;
  data["klines"] = rows;
  return json{{"data", data}};
}

// The noon is UTC. A row with a date and no clock time is stamped 20 hours after China midnight:
// 1704384000000 + 72000000.
constexpr std::int64_t kJan5Noon = 1704456000000;  // 2024-01-05 20:00 China time

TEST(EastmoneyRows, ReadsRowsAsShares) {
  const auto bars = parse_eastmoney_rows(em_reply({em_row(5)}), "klines", ashare(), "1.600519");
  ASSERT_TRUE(bars) << bars.error();
  ASSERT_EQ(bars->size(), 1u);
  const auto& b = (*bars)[0];
  EXPECT_EQ(b.ts, kJan5Noon);
  EXPECT_EQ(b.open, 10);
  // Close is the second price of a row, ahead of high and low. Reading 10,10.5,11,9 as open, high,
  // low, close would swap the values without any error.
  EXPECT_EQ(b.close, 10.5);
  EXPECT_EQ(b.high, 11);
  EXPECT_EQ(b.low, 9);
  EXPECT_EQ(b.volume, 10000);  // hands to shares
  EXPECT_EQ(b.amount, 1000);
}

TEST(EastmoneyRows, ShapeFailures) {
  EXPECT_EQ(parse_eastmoney_rows(json{{"data", nullptr}}, "klines", ashare(), "1.600519").error(),
            "东财K线响应缺少data");
  // The array name given as the second argument is both the key looked up and the word shown in
  // the message.
  EXPECT_EQ(parse_eastmoney_rows(json{{"data", json::object()}}, "trends", ashare(), "1.600519").error(),
            "东财K线响应缺少trends");
  // A-share replies are not checked for identity.
  EXPECT_TRUE(parse_eastmoney_rows(em_reply({em_row(5)}), "klines", ashare(), "1.600519"));
}

TEST(EastmoneyRows, ForeignRepliesMustNameTheRequestedSecurity) {
  const json matching = em_reply({em_row(5)}, {{"market", 116}, {"code", "00700"}});
  const auto bars = parse_eastmoney_rows(matching, "klines", hk(), "116.00700");
  ASSERT_TRUE(bars) << bars.error();
  EXPECT_EQ((*bars)[0].volume, 100);  // Hong Kong volumes are shares already
  // The reply is unchanged and well formed; it is refused because the requested id now ends in
  // 09988 while the reply says 00700.
  EXPECT_EQ(parse_eastmoney_rows(matching, "klines", hk(), "116.09988").error(), "东财K线响应证券身份不匹配");
  // A missing half of the identity has its own message, so an incomplete reply can be told from
  // one for another security.
  EXPECT_EQ(parse_eastmoney_rows(em_reply({em_row(5)}, {{"market", 105}}), "klines", us(), "105.AAPL").error(),
            "东财K线响应缺少证券代码");
  EXPECT_EQ(parse_eastmoney_rows(em_reply({em_row(5)}, {{"code", "AAPL"}}), "klines", us(), "105.AAPL").error(),
            "东财K线响应缺少市场代码");
}

TEST(EastmoneyRows, ShortRowsCountAgainstCompleteness) {
  std::vector<std::string> rows;
  for (int d = 1; d <= 7; ++d) rows.push_back(em_row(d));
  // Without the seventh field, the amount, a row is unusable but still counts as received. That
  // makes 7 usable of 10, which is too few.
  for (int d = 8; d <= 10; ++d) rows.push_back(em_row(d, "10,10.5,11,9,100"));  // six fields
  EXPECT_EQ(parse_eastmoney_rows(em_reply(rows), "klines", ashare(), "1.600519").error(),
            "东财K线完整性不足: raw=10 usable=7");
  // Index 7 is the row of day 8. Repairing it gives 8 usable of 10, which is enough, so the limit
  // lies above 70% and no higher than 80%.
  rows[7] = em_row(8);
  EXPECT_TRUE(parse_eastmoney_rows(em_reply(rows), "klines", ashare(), "1.600519"));
}

TEST(EastmoneyRows, UnreadableAmountIsZeroAndBadTimesAreSkipped) {
  // An amount of "-" keeps its row with amount 0, and spaces around a number or an eighth field do
  // no harm. January 32 loses its row. The plain rows of days 8 and 9 keep the share at 4 of 5, so
  // the completeness check still passes.
  const auto bars = parse_eastmoney_rows(
      em_reply({em_row(5, "10,10.5,11,9,100,-"), em_row(6, " 10 ,10.5,11,9,100,12.5,extra"),
                "2024-01-32,10,10.5,11,9,100,1", em_row(8), em_row(9)}),
      "klines", ashare(), "1.600519");
  ASSERT_TRUE(bars) << bars.error();
  ASSERT_EQ(bars->size(), 4u);
  EXPECT_EQ((*bars)[0].amount, 0);
  EXPECT_EQ((*bars)[1].open, 10);
  EXPECT_EQ((*bars)[1].amount, 12.5);
}

TEST(EastmoneyRows, IntradayRowsCarryTheirClockTime) {
  json reply{{"data", {{"trends", {"2024-01-05 09:31,10,10.2,10.3,9.9,50,5000"}}}}};
  const auto bars = parse_eastmoney_rows(reply, "trends", ashare(), "1.600519");
  ASSERT_TRUE(bars) << bars.error();
  // 1704384000000 is 2024-01-05 00:00 China time, to which the row's 571 minutes are added.
  EXPECT_EQ((*bars)[0].ts, 1704384000000 + (9 * 60 + 31) * 60000LL);
}

json tencent_rows(int n) {
  json rows = json::array();
  for (int d = 1; d <= n; ++d) {
    char date[16];
    std::snprintf(date, sizeof date, "2024-01-%02d", d);
    // Low is a number while the other values are text, so both forms have to be read. The order is
    // date, open, close, high, low, volume, and the amount is left out.
    rows.push_back({date, "10", "10.5", "11", 9, "100"});
  }
  return rows;
}

TEST(TencentPeriod, AshareNeedsTheAdjustedArray) {
  // The plain array is well filled, yet an A-share must not fall back to it: unadjusted prices
  // would pass for adjusted ones.
  json only_plain{{"data", {{"sh600519", {{"day", tencent_rows(3)}}}}}};
  EXPECT_EQ(parse_tencent_period(only_plain, "sh600519", KlinePeriod::Day, ashare()).error(),
            "腾讯K线响应缺少前复权数组qfqday");
  // The key is qfq followed by the word for the period, so a week request looks for qfqweek.
  json adjusted{{"data", {{"sh600519", {{"qfqweek", tencent_rows(3)}}}}}};
  const auto bars = parse_tencent_period(adjusted, "sh600519", KlinePeriod::Week, ashare());
  ASSERT_TRUE(bars) << bars.error();
  EXPECT_EQ(bars->size(), 3u);
  EXPECT_EQ((*bars)[0].volume, 10000);
  EXPECT_EQ((*bars)[0].amount, 0);  // no seventh element
}

TEST(TencentPeriod, ForeignPrefersPlainThenAdjusted) {
  json adjusted_only{{"data", {{"hk00700", {{"qfqday", tencent_rows(2)}}}}}};
  const auto bars = parse_tencent_period(adjusted_only, "hk00700", KlinePeriod::Day, hk());
  ASSERT_TRUE(bars) << bars.error();
  EXPECT_EQ(bars->size(), 2u);
  // The reply holds a week array while month is asked for. Data of another period is no
  // substitute, and the message names both keys that would have been accepted.
  json neither{{"data", {{"hk00700", {{"qfqweek", tencent_rows(2)}}}}}};
  EXPECT_EQ(parse_tencent_period(neither, "hk00700", KlinePeriod::Month, hk()).error(),
            "腾讯K线响应缺少外盘数组month或兼容数组qfqmonth");
  EXPECT_EQ(parse_tencent_period(json{{"data", json::object()}}, "hk00700", KlinePeriod::Day, hk()).error(),
            "腾讯K线响应缺少股票数据");
}

// The inner data object holds the trading date and, under a second data key, the rows. date is a
// json value so that a test can send a number where text is expected.
json minute_reply(json rows, json date = "20240105") {
  return json{{"data", {{"sh600519", {{"data", {{"date", date}, {"data", rows}}}}}}}};
}

TEST(TencentMinute, TurnsCumulativeValuesIntoPerMinuteValues) {
  // A row is clock time, price, total volume in hands and total amount so far. The first bar takes
  // its totals whole: 100 hands are 10000 shares. The second takes the differences, 150 - 100 = 50
  // hands and 1505 - 1000 = 505.
  const auto bars = parse_tencent_minute(
      minute_reply({"0930 10.00 100 1000.0", "0931 10.10 150 1505.0", "0932 10.20 140 1400.0",
                    "0933 10.30 160 1610.0"}),
      "sh600519", ashare());
  ASSERT_TRUE(bars) << bars.error();
  ASSERT_EQ(bars->size(), 4u);
  EXPECT_EQ((*bars)[0].ts, 1704384000000 + (9 * 60 + 30) * 60000LL);
  EXPECT_EQ((*bars)[0].volume, 10000);
  EXPECT_EQ((*bars)[1].volume, 5000);
  EXPECT_EQ((*bars)[1].amount, 505);
  EXPECT_EQ((*bars)[2].volume, 0);  // corrected print: volume went down
  EXPECT_EQ((*bars)[2].amount, 0);
  // 160 - 140 = 20 hands, and 1610 - 1400 = 210 for the amount. Measuring from the earlier peak of
  // 150 would give 10 hands.
  EXPECT_EQ((*bars)[3].volume, 2000);  // measured from the lower value
  EXPECT_EQ((*bars)[3].amount, 210);
  // A row has a single price, which serves as open and high alike.
  EXPECT_EQ((*bars)[3].open, 10.3);
  EXPECT_EQ((*bars)[3].high, 10.3);
}

TEST(TencentMinute, ShapeFailures) {
  EXPECT_EQ(parse_tencent_minute(json{{"data", json::object()}}, "sh600519", ashare()).error(),
            "腾讯分时响应缺少股票数据");
  // The digits are right but the date is a number, and it has to be text.
  EXPECT_EQ(parse_tencent_minute(minute_reply(json::array(), 20240105), "sh600519", ashare()).error(),
            "腾讯分时响应缺少交易日期");
  EXPECT_EQ(parse_tencent_minute(minute_reply(nullptr), "sh600519", ashare()).error(), "腾讯分时响应缺少走势数据");
}

// Yahoo sends one array per field, matched by index. The other arrays are made as long as ts, so
// only close can differ in length or hold nulls.
json yahoo_reply(json ts, json close, const char* symbol = "AAPL") {
  json open = json::array(), high = json::array(), low = json::array(), volume = json::array();
  for (std::size_t i = 0; i < ts.size(); ++i) {
    open.push_back(10);
    high.push_back(12);
    low.push_back(9);
    volume.push_back(1000);
  }
  return json{{"chart",
               {{"result",
                 {{{"meta", {{"symbol", symbol}}},
                   {"timestamp", ts},
                   {"indicators",
                    {{"quote", {{{"open", open}, {"high", high}, {"low", low}, {"close", close}, {"volume", volume}}}}}}}}}}}};
}

TEST(YahooKline, NullRowsAreSkippedWithoutCounting) {
  json ts = json::array(), close = json::array();
  for (int i = 0; i < 10; ++i) {
    ts.push_back(1704700000 + i * 86400);
    // Every second close is null, leaving 5 of 10 rows. Null rows must stay out of the
    // completeness count, or a reply with many holidays would be refused.
    close.push_back(i % 2 ? json(nullptr) : json(11));
  }
  const auto bars = parse_yahoo_kline(yahoo_reply(ts, close), "AAPL");
  ASSERT_TRUE(bars) << bars.error();
  ASSERT_EQ(bars->size(), 5u);
  // Yahoo's timestamps are in seconds, the bars' in milliseconds.
  EXPECT_EQ((*bars)[0].ts, 1704700000000);
  EXPECT_EQ((*bars)[0].volume, 1000);  // used unchanged
  EXPECT_EQ((*bars)[0].amount, 0);
}

TEST(YahooKline, ShapeFailures) {
  // The same reply is damaged further at each step while the earlier damage stays. The messages
  // therefore also pin the order of the checks: timestamp, then quote, then the presence of a
  // field, then the array lengths.
  json reply = yahoo_reply({1, 2}, {11, 11});
  reply["chart"]["result"][0]["indicators"]["quote"][0]["volume"] = {1};
  EXPECT_EQ(parse_yahoo_kline(reply, "AAPL").error(), "Yahoo chart响应K线数组长度不一致");
  reply["chart"]["result"][0]["indicators"]["quote"][0].erase("low");
  EXPECT_EQ(parse_yahoo_kline(reply, "AAPL").error(), "Yahoo chart响应缺少low");
  reply["chart"]["result"][0]["indicators"]["quote"] = json::array();
  EXPECT_EQ(parse_yahoo_kline(reply, "AAPL").error(), "Yahoo chart响应缺少quote");
  reply["chart"]["result"][0].erase("timestamp");
  EXPECT_EQ(parse_yahoo_kline(reply, "AAPL").error(), "Yahoo chart响应缺少timestamp");
  EXPECT_EQ(parse_yahoo_kline(yahoo_reply({1}, {11}, "MSFT"), "AAPL").error(),
            "Yahoo chart响应证券身份不匹配: expected=AAPL actual=MSFT");
}

TEST(YahooKline, FractionalTimestampsDoNotCount) {
  // The timestamp ending in .5 is not a whole number, so its row is dropped. The two left of three
  // are accepted, which shows that the dropped row does not lower the share.
  const auto bars = parse_yahoo_kline(yahoo_reply({1704700000.5, 1704786400, 1704872800}, {11, 11, 11}), "AAPL");
  ASSERT_TRUE(bars) << bars.error();
  EXPECT_EQ(bars->size(), 2u);
}

}  // namespace
}  // namespace quotes
