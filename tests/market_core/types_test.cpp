/*
 * Checks the JSON reader and writer of asset keys, including the exact wording of each refusal.
 * Reading takes either an object with named fields or an array with fields by position, and gives
 * a value or an error text. Writing gives the object form with its keys in a fixed order. The
 * tests go from accepted input through round trips to a table of refusals, then to the reader for
 * lists.
 */
#include <gtest/gtest.h>

#include "market_core/types.hpp"

namespace {

using nlohmann::json;

// Absent optional fields and an unknown one are both accepted. On writing, venue, tencent and sina
// come back as explicit nulls and extra is gone, so the output is fuller than the input but holds
// no unknown keys.
TEST(AssetKeyJson, MinimalObjectReadsAndWritesEveryKeyInOrder) {
  const auto read = market::read_asset_key(json::parse(R"({
    "market": "sh", "symbol": "600519", "instrumentType": "stock", "currency": "CNY",
    "providerIds": {"eastmoney": "1.600519"}, "extra": 1})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->venue);
  EXPECT_FALSE(read->provider_ids.tencent);
  EXPECT_FALSE(read->provider_ids.sina);
  EXPECT_EQ(nlohmann::ordered_json(*read).dump(),
            R"({"market":"sh","symbol":"600519","instrumentType":"stock","venue":null,)"
            R"("currency":"CNY","providerIds":{"eastmoney":"1.600519","tencent":null,"sina":null}})");
}

TEST(AssetKeyJson, FullObjectRoundTrips) {
  const auto text = std::string(
      R"({"market":"us","symbol":"AAPL","instrumentType":"stock","venue":"NASDAQ","currency":"USD",)"
      R"("providerIds":{"eastmoney":"105.AAPL","tencent":{"quote":"AAPL.OQ","kline":"usAAPL.OQ"},"sina":"gb_aapl"}})");
  const auto read = market::read_asset_key(json::parse(text));
  ASSERT_TRUE(read) << read.error();
  // The text matches only because the input already lists every key in the writer's order. The
  // second read then compares values, which does not depend on the layout.
  EXPECT_EQ(nlohmann::ordered_json(*read).dump(), text);
  const auto again = market::read_asset_key(json::parse(nlohmann::ordered_json(*read).dump()));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);
}

// The order is market, symbol, instrumentType, venue, currency, providerIds, and the nested ids
// are arrays as well. A null keeps its place for an absent venue or sina, so later items do not
// shift.
TEST(AssetKeyJson, ArrayFormIsReadPositionally) {
  const auto read = market::read_asset_key(json::parse(
      R"(["hk","00700","stock",null,"HKD",["116.00700",["hk00700","hk00700"],null]])"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->symbol, "00700");
  ASSERT_TRUE(read->provider_ids.tencent);
  EXPECT_EQ(read->provider_ids.tencent->kline, "hk00700");
}

struct Refusal {
  const char* input;
  const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.message; }

class AssetKeyRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(AssetKeyRefusal, GivesTheReaderText) {
  // Parsing throws on malformed text, so each input in the table has to be valid JSON with the
  // wrong shape.
  const auto read = market::read_asset_key(json::parse(GetParam().input));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), GetParam().message);
}

// The object form may leave out venue, but the array form may not: five items of six are refused
// by length, and the nested arrays follow the same rule with three and two. An optional field that
// is present still has its type checked, as with venue true. The messages name the kind found and,
// except for null, its value.
INSTANTIATE_TEST_SUITE_P(
    Texts, AssetKeyRefusal,
    testing::Values(
        Refusal{R"({"market":"sh","symbol":"600519","instrumentType":"stock","currency":"CNY"})",
                "missing field `providerIds`"},
        Refusal{R"({"market":"sh","symbol":"600519","instrumentType":"stock","currency":"CNY",
                   "providerIds":{"eastmoney":"1.600519","tencent":{"quote":"sh600519"}}})",
                "missing field `kline`"},
        Refusal{R"({"market":"sh","symbol":600519,"instrumentType":"stock","currency":"CNY",
                   "providerIds":{"eastmoney":"1.600519"}})",
                "invalid type: integer `600519`, expected a string"},
        Refusal{R"({"market":"sh","symbol":"600519","instrumentType":"stock","currency":"CNY",
                   "providerIds":"1.600519"})",
                "invalid type: string \"1.600519\", expected struct ProviderIds"},
        Refusal{R"({"market":"sh","symbol":"600519","instrumentType":"stock","currency":"CNY",
                   "providerIds":{"eastmoney":"1.600519","tencent":5}})",
                "invalid type: integer `5`, expected struct TencentProviderIds"},
        Refusal{R"({"market":"sh","symbol":"600519","instrumentType":"stock","venue":true,
                   "currency":"CNY","providerIds":{"eastmoney":"1.600519"}})",
                "invalid type: boolean `true`, expected a string"},
        Refusal{R"({"market":null,"symbol":"600519","instrumentType":"stock","currency":"CNY",
                   "providerIds":{"eastmoney":"1.600519"}})",
                "invalid type: null, expected a string"},
        Refusal{R"(["sh","600519","stock",null,"CNY"])",
                "invalid length 5, expected struct AssetKey with 6 elements"},
        Refusal{R"(["sh","600519","stock",null,"CNY",["1.600519"]])",
                "invalid length 1, expected struct ProviderIds with 3 elements"},
        Refusal{R"(["sh","600519","stock",null,"CNY",["1.600519",["a"],null]])",
                "invalid length 1, expected struct TencentProviderIds with 2 elements"},
        Refusal{R"("sh600519")", "invalid type: string \"sh600519\", expected struct AssetKey"},
        Refusal{R"(1.5)", "invalid type: floating point `1.5`, expected struct AssetKey"}));

// The single item lacks several fields, and the error names symbol, the first one missing after
// market. An empty array is a valid list, while an empty object is refused for its kind.
TEST(AssetKeyJson, ListReaderRefusesANonArrayAndTheFirstBadItem) {
  EXPECT_EQ(market::read_asset_keys(json::object()).error(), "invalid type: map, expected a sequence");
  const auto read = market::read_asset_keys(json::parse(R"([{"market":"sh"}])"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "missing field `symbol`");
  EXPECT_TRUE(market::read_asset_keys(json::array()));
}

}  // namespace
