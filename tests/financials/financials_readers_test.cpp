// The value readers of the financial-report replies and their rounding rule.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "financials/sources/readers.hpp"

namespace market::financials {
namespace {

using nlohmann::json;

// The sign is stripped but the number is not scaled, so " 12.5% " gives 12.5 and not 0.125. Text
// that is not wholly one finite decimal number gives nullopt instead of 0, which keeps a missing
// figure apart from a real zero. "1e400" is well formed but too large for a double, so it counts
// as missing too.
TEST(FinancialReaders, NumbersFromNumbersAndTexts) {
  const std::vector<std::pair<json, std::optional<double>>> cases = {
      {json(12.5), 12.5},
      {json(" 12.5% "), 12.5},
      {json("12.5%%"), 12.5},
      {json("1,234.5"), 1234.5},
      {json("1e3"), 1000.0},
      {json("+7"), 7.0},
      {json("-0.25"), -0.25},
      {json("NULL"), std::nullopt},
      {json("--"), std::nullopt},
      {json(""), std::nullopt},
      {json("12.5 %"), std::nullopt},  // a space before the sign is not part of a number
      {json("0x10"), std::nullopt},
      {json("inf"), std::nullopt},
      {json("1e400"), std::nullopt},
      {json("abc"), std::nullopt},
      {json(true), std::nullopt},
      {json::array({1}), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  // The comparison is between optionals, so nullopt and 0.0 are different results here.
  for (const auto& [value, expected] : cases) EXPECT_EQ(json_number(value), expected) << value.dump();
}

// A text of blanks alone counts as absent, and a number is not turned into text: 5 gives nullopt,
// not "5".
TEST(FinancialReaders, TextIsTrimmedAndEmptyIsNone) {
  EXPECT_EQ(json_text(json("  贵州茅台\t")), "贵州茅台");
  EXPECT_EQ(json_text(json("   ")), std::nullopt);
  EXPECT_EQ(json_text(json(5)), std::nullopt);
}

TEST(FinancialReaders, BooleansAcceptOnlyTheTwoIntegersAndTheKnownWords) {
  // The JSON type decides before the value does: 1.0 and 1e0 parse as floating point and are
  // refused although they equal 1. json(-0) is the plain integer 0, since an int has no negative
  // zero, and so reads as false.
  const std::vector<std::pair<json, std::optional<bool>>> cases = {
      {json(true), true},         {json(false), false},      {json(1), true},
      {json(0), false},           {json(-0), false},         {json(2), std::nullopt},
      {json(-1), std::nullopt},   {json::parse("1.0"), std::nullopt},
      {json::parse("1e0"), std::nullopt},                    {json(" 是 "), true},
      {json("否"), false},        {json("YES"), true},       {json("n"), false},
      {json("True"), true},       {json("0"), false},        {json(""), std::nullopt},
      {json("未审计"), std::nullopt},                        {json(nullptr), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(json_bool(value), expected) << value.dump();
}

// The date is read from the front and what follows it is ignored, so "202403311530" yields its
// first eight digits. Month and day need two digits each, which is why "2024-3-31" gives nothing.
TEST(FinancialReaders, DatesInDashedOrEightDigitForm) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2024-03-31 00:00:00", "2024-03-31"},
      {" 2024-03-31 ", "2024-03-31"},
      {"20240331", "2024-03-31"},
      {"2024/03/31", "2024-03-31"},
      {"2024年03月31日", "2024-03-31"},
      {"202403311530", "2024-03-31"},
      {"2024-13-99", "2024-13-99"},  // not checked against the calendar
      {"2024-3-31", std::nullopt},
      {"report", std::nullopt},
      {"", std::nullopt},
      // The tenth byte cut through "年": no date, and no failure.
      {"2024-03-3年", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_date(std::string_view(text)), expected) << text;
  // Eight digits held as a JSON number are not a date; the same digits as text are.
  EXPECT_EQ(normalize_date(json(20240331)), std::nullopt);
}

// Only the four quarter ends have a name of their own. Another day, or a date too short to hold
// one, gets the general name instead of an error.
TEST(FinancialReaders, ReportNamesFromTheMonthAndDay) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-03-31", "一季报"}, {"2024-06-30", "中报"},      {"2024-09-30", "三季报"},
      {"2024-12-31", "年报"},   {"2024-12-31T00", "年报"},   {"2024-05-31", "定期报告"},
      {"2024-12", "定期报告"},
  };
  for (const auto& [date, name] : cases) EXPECT_EQ(report_name(date), name) << date;
}

TEST(FinancialReaders, ItemsTakeTheFirstAliasThatYieldsANumber) {
  // Both aliases and repeated items are tried until one is readable. The two ACCORECE values are
  // unreadable, so NOTESACCORECE supplies 1234.5. For BIZINCO the value 5 comes from the first
  // item but the change from the second, so the two readers can settle on different items.
  const json items = json::parse(R"([
    {"item_field": "ACCORECE", "item_value": "--", "item_tongbi": null},
    {"item_field": "NOTESACCORECE", "item_value": "1,234.5", "item_tongbi": 0.1234567891},
    {"item_field": "ACCORECE", "item_value": null},
    {"item_field": "BIZINCO", "item_value": 5, "item_tongbi": "x"},
    {"item_field": "BIZINCO", "item_value": 6, "item_tongbi": -0.05}
  ])");
  constexpr std::string_view receivable[] = {"ACCORECE", "NOTESACCORECE"};
  constexpr std::string_view revenue[] = {"BIZINCO"};
  constexpr std::string_view missing[] = {"GOODWILL"};
  EXPECT_EQ(item_number(items, receivable), 1234.5);
  // The change is stored as a fraction: 0.1234567891 × 100 = 12.34567891, rounded to six decimals.
  EXPECT_EQ(item_yoy_percent(items, receivable), 12.345679);
  EXPECT_EQ(item_number(items, revenue), 5.0);
  EXPECT_EQ(item_yoy_percent(items, revenue), -5.0);  // an unreadable change is passed over
  EXPECT_EQ(item_number(items, missing), std::nullopt);
  // Items that are not an array give no number and do not throw.
  EXPECT_EQ(item_number(json::object(), receivable), std::nullopt);
}

TEST(FinancialReaders, RoundingIsHalfAwayFromZeroAndPercentScalesFirst) {
  // Scaled by a million this is 0.5, which rounds up to 1 and scales back to 0.000001.
  EXPECT_EQ(round_to(0.0000005, 6), 0.000001);
  EXPECT_EQ(round_to(-2.5, 0), -3.0);
  EXPECT_EQ(round_to(1.005, 2), 1.0);  // 1.005 is slightly below in binary
  EXPECT_EQ(percent_to(0.0321, 4), 3.21);
  // Scaling before rounding keeps all six decimals; rounding 1/3 first would leave 33.3333.
  EXPECT_EQ(percent_to(1.0 / 3.0, 6), 33.333333);
}

// Whole values are written without a decimal point, and large ones without an exponent.
TEST(FinancialReaders, DecimalsAreShortest) {
  EXPECT_EQ(shortest_decimal(1), "1");
  EXPECT_EQ(shortest_decimal(1.5), "1.5");
  EXPECT_EQ(shortest_decimal(-20001), "-20001");
  EXPECT_EQ(shortest_decimal(1e21), "1000000000000000000000");
}

}  // namespace
}  // namespace market::financials
