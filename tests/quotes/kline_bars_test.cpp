/*
 * Checks the rules that provider rows pass through on their way to a chart: period names are
 * parsed, impossible bars dropped, the rest sorted and freed of duplicates, and a series with too
 * few usable bars refused. The cases feed hand-made bars straight to the functions, without any
 * network. Normalizing comes before the completeness check, so dropped and duplicate bars count
 * against a source.
 */
#include <gtest/gtest.h>

#include "quotes/kline/kline_bars.hpp"

namespace quotes {
namespace {

// The defaults form a valid bar, so a test spells out only the field it wants to break. The time
// is in milliseconds and has no default.
KlineBar bar(std::int64_t ts, double o = 10, double h = 11, double l = 9, double c = 10.5, double v = 100,
             double a = 0) {
  return KlineBar{ts, o, h, l, c, v, a};
}

TEST(KlinePeriod, ParsesTrimmedCaseInsensitiveNames) {
  struct Case {
    const char* text;
    KlinePeriod period;
  };
  // U+3000, the full-width space, is trimmed like an ordinary space or tab.
  for (const Case& c : {Case{"min", KlinePeriod::Minute}, Case{"minute", KlinePeriod::Minute},
                        Case{"Intraday", KlinePeriod::Minute}, Case{"day", KlinePeriod::Day},
                        Case{"daily", KlinePeriod::Day}, Case{" Weekly ", KlinePeriod::Week},
                        Case{"\u3000week\t", KlinePeriod::Week}, Case{"MONTH", KlinePeriod::Month},
                        Case{"monthly", KlinePeriod::Month}}) {
    const auto parsed = parse_kline_period(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.period) << c.text;
  }
}

TEST(KlinePeriod, RefusalNamesTheTextAsSent) {
  // Trimming and case folding serve only the comparison: " hour " is quoted back with its spaces,
  // and the empty text leaves the message ending after the colon.
  for (const char* text : {"hour", " hour ", "", "1d", "DAYS"}) {
    const auto parsed = parse_kline_period(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), std::string("不支持的K线周期: ") + text);
  }
}

// Zero volume and four equal prices are legal, but the time must be above zero and every number
// finite.
TEST(KlineBarValidity, RejectsImpossibleOrNegativeBars) {
  EXPECT_TRUE(is_valid_kline_bar(bar(1)));
  EXPECT_TRUE(is_valid_kline_bar(bar(1, 10, 10, 10, 10, 0, 0)));  // flat bar, no volume
  EXPECT_FALSE(is_valid_kline_bar(bar(0)));
  EXPECT_FALSE(is_valid_kline_bar(bar(-5)));
  EXPECT_FALSE(is_valid_kline_bar(bar(1, 10, 8, 9, 8.5)));        // high below low
  EXPECT_FALSE(is_valid_kline_bar(bar(1, 12, 11, 9, 10)));        // open above high
  EXPECT_FALSE(is_valid_kline_bar(bar(1, 10, 11, 9, 8)));         // close below low
  EXPECT_FALSE(is_valid_kline_bar(bar(1, 10, 11, 9, 10, -1)));    // negative volume
  EXPECT_FALSE(is_valid_kline_bar(bar(1, 10, 11, 9, 10, 1, -1))); // negative amount
  EXPECT_FALSE(is_valid_kline_bar(bar(1, 10, 11, 9, 10, std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(is_valid_kline_bar(bar(1, std::numeric_limits<double>::quiet_NaN())));
}

TEST(KlineNormalize, SortsStablyAndKeepsFirstOfEqualTimes) {
  auto first = bar(2000, 10, 11, 9, 10.1);
  auto second = bar(2000, 20, 21, 19, 20.1);
  // Five bars go in and three come out: the one with time 0 is invalid, and the second one at 2000
  // loses to the first. The sort must be stable for that, or either could win.
  const auto out = normalize_kline_bars({bar(3000), first, bar(0), second, bar(1000)});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].ts, 1000);
  EXPECT_EQ(out[1].ts, 2000);
  EXPECT_EQ(out[1].open, 10);  // the one that came first in the reply
  EXPECT_EQ(out[2].ts, 3000);
}

TEST(KlineSegment, CompletenessNeedsFourFifthsOfRawRows) {
  std::vector<KlineBar> eight, seven;
  for (int i = 1; i <= 8; ++i) eight.push_back(bar(i * 1000));
  for (int i = 1; i <= 7; ++i) seven.push_back(bar(i * 1000));
  // 8 of 10 is exactly 0.8 and passes; 7 of 10 is 0.7 and fails.
  EXPECT_TRUE(validate_kline_segment(eight, 10, "东财"));
  const auto refused = validate_kline_segment(seven, 10, "东财");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "东财K线完整性不足: raw=10 usable=7");
}

TEST(KlineSegment, NothingUsableIsRefused) {
  // With no rows at all the "nothing usable" message applies, so the share of usable rows is not
  // what decides here.
  EXPECT_EQ(validate_kline_segment({}, 0, "腾讯").error(), "腾讯未返回可用K线");
  EXPECT_EQ(validate_kline_segment({bar(0), bar(-1)}, 2, "Yahoo").error(), "Yahoo未返回可用K线");
  // Invalid bars are dropped before counting; duplicates count once.
  EXPECT_EQ(validate_kline_segment({bar(1), bar(1), bar(2), bar(3), bar(0)}, 5, "东财").error(),
            "东财K线完整性不足: raw=5 usable=3");
}

TEST(KlineJson, KeysInOrderAndNumbers) {
  // The ordered type keeps keys in the order they were added. The time is written as an integer,
  // the other fields as floating-point numbers, hence 1.0 rather than 1.
  const auto j = nlohmann::ordered_json({bar(1700000000000, 1, 2, 0.5, 1.5, 300, 450.25)});
  EXPECT_EQ(j.dump(),
            R"([{"ts":1700000000000,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":300.0,"amount":450.25}])");
}

}  // namespace
}  // namespace quotes
