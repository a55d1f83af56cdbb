/*
 * Pins how loosely typed JSON values become numbers or texts, and how China-time dates become
 * epoch milliseconds and back. The JSON tests stand alone. The time tests hang on a fixture that
 * sets TZ from its parameter, so the same expectations run under New York, Shanghai and UTC, and a
 * result that leaned on the local zone would fail in at least one of them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "quotes/china_time.hpp"
#include "quotes/json_values.hpp"

namespace {

using nlohmann::json;

TEST(JsonNumber, NumbersAndDecimalTextsOnly) {
  EXPECT_EQ(quotes::json_number(json(12)), 12.0);
  EXPECT_EQ(quotes::json_number(json(-1.25)), -1.25);
  EXPECT_EQ(quotes::json_number(json(" 1.5e2 ")), 150.0);
  EXPECT_EQ(quotes::json_number(json("+3")), 3.0);
  EXPECT_EQ(quotes::json_number(json("-.5")), -0.5);
  EXPECT_EQ(quotes::json_number(json("7.")), 7.0);
  // Spellings that strtod would take are refused too: infinity, NaN, hex 0x10, and 1e999, which
  // overflows a double. A JSON true is not read as 1.
  for (const json& v : {json("--"), json("1,234"), json(""), json("inf"), json("NaN"), json("1e999"),
                        json("0x10"), json("1e"), json(nullptr), json(true), json::array(), json::object()}) {
    EXPECT_FALSE(quotes::json_number(v)) << v.dump();
  }
}

TEST(JsonText, TextsTrimmedNumbersInTheirOwnForm) {
  EXPECT_EQ(quotes::json_text(json("  贵州茅台 ")), "贵州茅台");
  // An empty text is still a text, unlike null below, which gives no result.
  EXPECT_EQ(quotes::json_text(json("")), "");
  EXPECT_EQ(quotes::json_text(json(600519)), "600519");
  EXPECT_EQ(quotes::json_text(json(0.1)), "0.1");
  EXPECT_EQ(quotes::json_text(json(2.0)), "2.0");
  EXPECT_FALSE(quotes::json_text(json(nullptr)));
  EXPECT_FALSE(quotes::json_text(json(false)));
}

class ChinaTime : public testing::TestWithParam<const char*> {
 protected:
  // TZ belongs to the whole process and takes effect through tzset, so both steps come before the
  // test body.
  void SetUp() override {
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_P(ChinaTime, Readers) {
  const std::int64_t jan5 = 1704384000000;  // 2024-01-05 00:00 China time
  struct Case {
    const char* date;
    std::optional<const char*> time;
    std::optional<std::int64_t> expected;
  };
  // Expected values are China midnight plus the time of day: 09:30 adds 32400000 + 1800000 =
  // 34200000 ms. 1969-12-31 starts 24 + 8 = 32 hours before the epoch, hence -115200000.
  const Case cases[] = {
      {"2024-01-05", std::nullopt, jan5},
      {"20240105", std::nullopt, jan5},
      {" 2024/01/05 ", std::nullopt, jan5},
      {"2024-01-05 09:30", std::nullopt, jan5 + 9 * 3600000 + 30 * 60000},
      {"2024-01-05 093000", std::nullopt, jan5 + 9 * 3600000 + 30 * 60000},
      {"2024-01-05", "09:30:15", jan5 + 9 * 3600000 + 30 * 60000 + 15000},
      {"2024-01-05 10:00", "0930", jan5 + 9 * 3600000 + 30 * 60000},  // the given time wins
      {"2024-01-05", "", std::nullopt},                                // given but empty
      {"2024-02-29", std::nullopt, 1709136000000},
      {"2023-02-29", std::nullopt, std::nullopt},
      {"1900-02-29", std::nullopt, std::nullopt},
      {"2000-02-29", std::nullopt, 951753600000},
      {"2024-02-29", "9:30", std::nullopt},
      {"2024-1-5", std::nullopt, std::nullopt},
      {"2024-01-05T09:30:00", std::nullopt, std::nullopt},
      {"2024-13-01", std::nullopt, std::nullopt},
      {"2024-01-05", "24:00", std::nullopt},
      {"2024-01-05", "23:60", std::nullopt},
      {"1970-01-01 08:00", std::nullopt, 0},
      {"1969-12-31", std::nullopt, -115200000},
  };
  for (const auto& c : cases) {
    // The one-argument call means no time was given; an empty view means one was given and is
    // blank, which is refused.
    const auto got = c.time ? quotes::parse_china_timestamp(c.date, std::string_view(*c.time))
                            : quotes::parse_china_timestamp(c.date);
    EXPECT_EQ(got, c.expected) << c.date << " / " << (c.time ? *c.time : "-");
  }
  // A bare date stands for 20:00 China time, 20 * 3600000 = 72000000 ms past midnight, for us as
  // for sh. With a clock time, sh takes the date and us refuses it.
  EXPECT_EQ(quotes::parse_market_timestamp("2024-01-05", "sh"), jan5 + 72000000);
  EXPECT_EQ(quotes::parse_market_timestamp("2024-01-05", "us"), jan5 + 72000000);
  EXPECT_EQ(quotes::parse_market_timestamp("2024-01-05 09:30", "sh"), jan5 + 34200000);
  EXPECT_FALSE(quotes::parse_market_timestamp("2024-01-05 09:30", "us"));
  EXPECT_FALSE(quotes::parse_market_timestamp("bad", "sh"));
}

TEST_P(ChinaTime, Writers) {
  EXPECT_EQ(quotes::build_china_quote_time(2024, 1, 5, 9, 5, 7), "2024-01-05T09:05:07+08:00");
  EXPECT_EQ(quotes::build_china_quote_time(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59+08:00");
  EXPECT_FALSE(quotes::build_china_quote_time(2024, 2, 30, 9, 30, 0));
  EXPECT_FALSE(quotes::build_china_quote_time(0, 1, 1, 0, 0, 0));
  EXPECT_FALSE(quotes::build_china_quote_time(2024, 1, 1, 24, 0, 0));
  EXPECT_FALSE(quotes::build_china_quote_time(2024, 1, 1, 0, 60, 0));
  EXPECT_EQ(quotes::format_china_time(1704418200000), "2024-01-05T09:30:00+08:00");
  EXPECT_EQ(quotes::format_china_time(0), "1970-01-01T08:00:00+08:00");
  // One millisecond before the epoch must round down to the earlier second; cutting toward zero
  // would print 08:00:00.
  EXPECT_EQ(quotes::format_china_time(-1), "1970-01-01T07:59:59+08:00");
  EXPECT_EQ(quotes::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(quotes::days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(quotes::days_from_civil(0, 3, 1), -719468);
  EXPECT_EQ(quotes::days_from_civil(-1, 3, 1), -719834);  // year 0 is a leap year
}

INSTANTIATE_TEST_SUITE_P(Zones, ChinaTime, testing::Values("America/New_York", "Asia/Shanghai", "UTC"));

}  // namespace
