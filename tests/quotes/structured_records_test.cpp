/*
 * Feeds single JSON rows to the mappers behind the structured-data commands and checks the records
 * that come out. A mapper returns an empty optional when it refuses a row, and the dragon-tiger
 * and financial mappers also take a name that is carried from row to row. Expected records are
 * compared as ordered_json dumps, so field order and the choice between null and an empty string
 * are part of what is checked.
 */
#include <gtest/gtest.h>

#include "quotes/structured/structured_records.hpp"

namespace quotes {
namespace {

using nlohmann::json;

TEST(StructuredDate, FirstTenCharactersWhenTheyReadAsADate) {
  EXPECT_EQ(structured_date(json("2024-03-15 00:00:00")), "2024-03-15");
  // Blanks are trimmed before the cut to ten characters; otherwise the result would be "
  // 2024-03-1".
  EXPECT_EQ(structured_date(json(" 2024-03-15")), "2024-03-15");
  EXPECT_EQ(structured_date(json("2024-13-45")), "2024-13-45");  // the calendar is not checked
  EXPECT_FALSE(structured_date(json(20240315)));
  EXPECT_FALSE(structured_date(json("2024/03/15")));
  // Months and days need two digits, since the check goes by position.
  EXPECT_FALSE(structured_date(json("2024-3-15")));
  EXPECT_FALSE(structured_date(json(nullptr)));
}

TEST(DragonTigerRow, NameComesFromTheFirstRowThatHasOneEvenIfRefused) {
  // Shared by the three calls below, so their order matters: the second row fills it although it
  // is refused, and the third finds it filled and leaves it alone.
  std::string name;
  json first{{"TRADE_DATE", "2024-03-15 00:00:00"}};
  json second{{"TRADE_DATE", 20240315}, {"SECURITY_NAME_ABBR", "贵州茅台"}};
  json third{{"TRADE_DATE", "2024-03-14"}, {"SECURITY_NAME_ABBR", "别的名字"}};
  EXPECT_TRUE(map_dragon_tiger_row(first, name));
  EXPECT_EQ(name, "");
  EXPECT_FALSE(map_dragon_tiger_row(second, name));
  EXPECT_EQ(name, "贵州茅台");
  EXPECT_TRUE(map_dragon_tiger_row(third, name));
  EXPECT_EQ(name, "贵州茅台");
}

TEST(DragonTigerRow, ValuesAndTheirNulls) {
  std::string name;
  // Text that is wholly a number is parsed after trimming, so " 12.5 " gives 12.5. "--" and
  // "12.5%" give null, with no partial parse of the latter.
  const auto r = map_dragon_tiger_row(json{{"TRADE_DATE", "2024-03-15 00:00:00"},
                                           {"CLOSE_PRICE", " 12.5 "},
                                           {"CHANGE_RATE", "--"},
                                           {"TURNOVERRATE", "12.5%"},
                                           {"BILLBOARD_NET_AMT", -1500.5},
                                           {"EXPLANATION", "  "},
                                           {"TRADE_MARKET", "上交所"}},
                                      name);
  ASSERT_TRUE(r);
  // Absent or blank text differs by field: the missing reason becomes an empty string, the blank
  // explanation becomes null.
  EXPECT_EQ(nlohmann::ordered_json(*r).dump(),
            R"({"tradeDate":"2024-03-15","reason":"","explanation":null,"close":12.5,"changePercent":null,)"
            R"("turnoverRatePercent":null,"buyAmount":null,"sellAmount":null,"netAmount":-1500.5,"marketName":"上交所"})");
}

TEST(FundFlowRow, NeedsThirteenParts) {
  // The date and eleven values make 12 parts, one too few.
  EXPECT_FALSE(map_fund_flow_row(json("2024-03-15,1,2,3,4,5,6,7,8,9,10,11")));
  EXPECT_FALSE(map_fund_flow_row(json(5)));
  // This row has 14 parts, so extra ones are ignored. Counting from 0, parts 1 to 6 fill the flows
  // and the ratio, 7 to 10 are skipped, and 11 and 12 give the close and the change.
  const auto r = map_fund_flow_row(json("not a date,,2,3,4,5,6.5,7,8,9,10,1700.5,-1.2,99"));
  ASSERT_TRUE(r);
  EXPECT_EQ(nlohmann::ordered_json(*r).dump(),
            R"({"tradeDate":"not a date","mainNetInflow":null,"smallNetInflow":2.0,"mediumNetInflow":3.0,)"
            R"("largeNetInflow":4.0,"superLargeNetInflow":5.0,"mainNetRatioPercent":6.5,"close":1700.5,"changePercent":-1.2})");
}

TEST(FinancialRow, ReportTypeFallsBackAndIsNeverNull) {
  std::string name;
  // Takes the row by value and adds a valid date to its copy. Without that date the mapper would
  // refuse the row and the dereference would have no record to read.
  auto type_of = [&](json row) {
    row["REPORT_DATE"] = "2024-03-31 00:00:00";
    return map_financial_row(row, name)->report_type;
  };
  EXPECT_EQ(type_of({{"REPORT_DATE_NAME", nullptr}, {"REPORT_TYPE", "一季报"}}), "一季报");
  // Only a null or absent name falls back to REPORT_TYPE. An empty string counts as present and is
  // kept.
  EXPECT_EQ(type_of({{"REPORT_DATE_NAME", ""}, {"REPORT_TYPE", "一季报"}}), "");
  EXPECT_EQ(type_of(json::object()), "");
  const auto r = map_financial_row(json{{"REPORT_DATE", "2024-03-31 00:00:00"},
                                        {"NOTICE_DATE", "2024-04-27 00:00:00"},
                                        {"EPSJB", 17.5},
                                        {"CURRENCY", "CNY"}},
                                   name);
  ASSERT_TRUE(r);
  EXPECT_EQ(nlohmann::ordered_json(*r).dump(),
            R"({"reportDate":"2024-03-31","reportType":"","noticeDate":"2024-04-27","revenue":null,)"
            R"("revenueYoyPercent":null,"netProfit":null,"netProfitYoyPercent":null,"deductedNetProfit":null,)"
            R"("roePercent":null,"grossMarginPercent":null,"netMarginPercent":null,"eps":17.5,"currency":"CNY"})");
  // The report date is the one field a row cannot do without; the numbers missing above merely
  // became null.
  EXPECT_FALSE(map_financial_row(json{{"REPORT_DATE", nullptr}}, name));
}

TEST(StructuredEnvelope, KeysInOrder) {
  // Filled by position, so the values must follow the order in which the members are declared.
  StructuredMarketData<FundFlowRecord> data{"fund_flow", "600519", "sh", "", "2024-03-15",
                                            {"东方财富", "https://x/a?b=1%2C2"}, {}};
  // A plain json object would sort its keys, so ordered_json is needed to see the declared order.
  // An empty record list must appear as [], not null.
  EXPECT_EQ(nlohmann::ordered_json(data).dump(),
            R"({"kind":"fund_flow","code":"600519","market":"sh","name":"","dataDate":"2024-03-15",)"
            R"("source":{"name":"东方财富","url":"https://x/a?b=1%2C2"},"records":[]})");
}

}  // namespace
}  // namespace quotes
