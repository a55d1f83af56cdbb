/*
 * Checks how typed codes and structured assets become quote codes with an exchange, a plain code
 * and provider ids. Free text is read leniently: what cannot be read is dropped and repeats
 * collapse. Structured assets are held to exact, mutually consistent fields, and the first fault
 * or repeat refuses the list with its message. The ETF rule is compared with a prefix table in a
 * fixture file, and the text tests run under three time zones.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fakes/http_fake.hpp"
#include "market_core/security_identity.hpp"

namespace {

using market::Exchange;

// Joins exchange and code, as in "sh:600519", so results compare as plain strings.
std::string key(const market::QuoteCode& c) { return std::string(market::to_string(c.exchange)) + ":" + c.code; }

// The machine's zone must not matter: every case also runs under New York time.
class InZone : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", GetParam(), 1);
    // Makes the C library take up the changed TZ.
    tzset();
  }
  void TearDown() override {
    // An empty optional means TZ was not set before; it is then removed, since an empty TZ is not
    // the same as none.
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_P(InZone, NormalizeQuoteCodesKeepsValidFirstOccurrencesInOrder) {
  // Nine inputs leave four: the spellings of 600519 collapse into the first, bj430047 repeats
  // 430047, and abc is dropped without an error.
  const auto codes = market::normalize_quote_codes(
      {"600519", "sh600519", "SH600519 ", "600519.sh", "000001", "920001", "430047", "bj430047", "abc"});
  std::vector<std::string> keys;
  for (const auto& c : codes) keys.push_back(key(c));
  EXPECT_EQ(keys, (std::vector<std::string>{"sh:600519", "sz:000001", "bj:920001", "bj:430047"}));
}

TEST_P(InZone, NormalizeQuoteCodeForms) {
  struct Case {
    const char* text;
    const char* expected;  // "" = nothing
  };
  // An exchange written with the code beats the one derived from its digits: 600519 alone is sh,
  // but sz600519 stays sz. Separators and blanks are ignored, while full-width digits, a wrong
  // digit count and hk codes give nothing.
  const Case cases[] = {
      {"SH.600519", "sh:600519"}, {"sh:600519", "sh:600519"}, {"600519.SH", "sh:600519"},
      {"600 519", "sh:600519"},   {"600519", "sh:600519"},    {"sz600519", "sz:600519"},
      {"600519_bj", "bj:600519"}, {"\t 830799\n", "bj:830799"}, {"300750", "sz:300750"},
      {"700001", "sz:700001"},    {"900901", "sh:900901"},    {"hk00700", ""},
      {"AAPL", ""},               {"sh60051", ""},            {"60051a", ""},
      {"6005199", ""},            {"s", ""},                  {"", ""},
      {"sh", ""},                 {"600519sh1", ""},          {"６００５１９", ""}};
  for (const auto& c : cases) {
    const auto got = market::normalize_quote_code(c.text);
    EXPECT_EQ(got ? key(*got) : "", c.expected) << c.text;
  }
}

TEST_P(InZone, EtfPrefixAndDerivedIds) {
  struct Case {
    const char* text;
    const char* type;
    const char* eastmoney;
  };
  // The type follows the digits and the id prefix follows the exchange, so sz510300 is still an
  // etf but gets 0. instead of 1. in front. Starting with 51 is not enough: 514000 is a stock.
  const Case cases[] = {{"510300", "etf", "1.510300"},  {"159915", "etf", "0.159915"},
                        {"514000", "stock", "1.514000"}, {"519000", "stock", "1.519000"},
                        {"sz510300", "etf", "0.510300"}, {"588000", "etf", "1.588000"},
                        {"000001", "stock", "0.000001"}};
  for (const auto& c : cases) {
    const auto got = market::normalize_quote_code(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->asset.instrument_type, c.type) << c.text;
    EXPECT_EQ(got->asset.provider_ids.eastmoney, c.eastmoney) << c.text;
  }
  const auto sz = market::normalize_quote_code("000001");
  EXPECT_EQ(sz->asset.currency, "CNY");
  EXPECT_EQ(sz->asset.provider_ids.tencent->quote, "sz000001");
  EXPECT_EQ(sz->asset.provider_ids.tencent->kline, "sz000001");
  EXPECT_EQ(*sz->asset.provider_ids.sina, "sz000001");
  EXPECT_FALSE(sz->asset.venue);
}

// The page reads its table from the same file (frontend/market/assets.test.ts).
TEST(EtfPrefixTable, MatchesThePagesForEveryThreeDigitPrefix) {
  std::ifstream in(tavelund::fakes::HttpFake::default_fixtures_dir() / "codes" / "etf_code_prefixes.json");
  const auto prefixes = nlohmann::json::parse(in).at("prefixes").get<std::vector<std::string>>();
  // Guards the loop below: with an empty or shortened table it would compare against the wrong
  // set.
  ASSERT_EQ(prefixes.size(), 18u);
  for (int n = 0; n < 1000; ++n) {
    std::string prefix = std::to_string(n);
    // Pads to three digits, so 7 becomes 007 and the code tested is 007001. Running through all
    // 1000 prefixes catches extra matches as well as missing ones.
    prefix.insert(0, 3 - prefix.size(), '0');
    const bool listed = std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end();
    EXPECT_EQ(market::is_etf_code(prefix + "001"), listed) << prefix;
  }
}

// The three InZone tests run once per zone, nine runs in total; the plain tests below run once, in
// the machine's own zone.
INSTANTIATE_TEST_SUITE_P(Zones, InZone, testing::Values("Asia/Shanghai", "America/New_York", "UTC"));

// Builds a consistent mainland identity: sh gets the 1. prefix, sz and bj get 0., and the other
// ids are market plus symbol, such as sh600519.
market::AssetKey ashare(std::string market, std::string symbol) {
  const std::string m = market;
  return {market, symbol, "stock", std::nullopt, "CNY",
          {(m == "sh" ? "1." : "0.") + symbol, market::TencentProviderIds{m + symbol, m + symbol}, m + symbol}};
}

// The kline id is "us" plus the quote id, a relation the cases below break on purpose. There is no
// sina id.
market::AssetKey aapl() {
  return {"us", "AAPL", "stock", std::nullopt, "USD",
          {"105.AAPL", market::TencentProviderIds{"AAPL.OQ", "usAAPL.OQ"}, std::nullopt}};
}

market::AssetKey tencent_hk() {
  return {"hk", "00700", "stock", std::string("HK"), "HKD",
          {"116.00700", market::TencentProviderIds{"hk00700", "hk00700"}, std::string("rt_hk00700")}};
}

TEST(QuoteCodeFromAsset, AcceptsCompleteIdentitiesAndRefusesWithTheirTexts) {
  // The message names market and symbol but not the faulty field, so several cases share it.
  const std::string incomplete_sh = "不完整或不一致的结构化证券身份: market=sh symbol=600519";
  struct Case {
    std::string name;
    market::AssetKey asset;
    std::string error;  // "" = accepted
  };
  std::vector<Case> cases;
  cases.push_back({"sh", ashare("sh", "600519"), ""});
  cases.push_back({"bj", ashare("bj", "430047"), ""});
  cases.push_back({"hk", tencent_hk(), ""});
  cases.push_back({"us", aapl(), ""});
  {
    auto a = ashare("sh", "600519");
    // Absent ids are accepted; an id that is present must fit, as the blank sina case further down
    // shows.
    a.provider_ids.tencent.reset();
    a.provider_ids.sina.reset();
    a.provider_ids.eastmoney = " 1.600519 ";  // stored ids are trimmed
    cases.push_back({"sh without optional ids", a, ""});
  }
  {
    auto a = ashare("sh", "600519");
    a.market = "SH";
    cases.push_back({"upper-case market", a, "无效的结构化证券身份: market=SH symbol=600519"});
  }
  {
    auto a = ashare("sh", "600519");
    // The market is neither trimmed nor lower-cased here, and the message repeats it as given.
    a.market = " sh";
    cases.push_back({"padded market", a, "无效的结构化证券身份: market= sh symbol=600519"});
  }
  {
    auto a = tencent_hk();
    // Well-formed but unknown, so it gets the unsupported message instead of the invalid one.
    a.market = "hkg";
    cases.push_back({"unknown market", a, "不支持的证券市场: hkg"});
  }
  {
    auto a = ashare("sh", "600519");
    a.provider_ids.tencent->kline = "sz600519";
    cases.push_back({"wrong tencent kline", a, incomplete_sh});
  }
  {
    auto a = ashare("sh", "600519");
    a.currency = "cny";
    cases.push_back({"currency case", a, incomplete_sh});
  }
  {
    auto a = ashare("sh", "600519");
    a.instrument_type = "ETF";
    cases.push_back({"type case", a, incomplete_sh});
  }
  {
    auto a = ashare("sh", "600519");
    a.provider_ids.sina = "  ";
    cases.push_back({"blank sina", a, incomplete_sh});
  }
  {
    auto a = aapl();
    // One digit too many before the dot: 105 is accepted, 1055 is not.
    a.provider_ids.eastmoney = "1055.AAPL";
    cases.push_back({"us eastmoney 1055", a, "不完整或不一致的结构化证券身份: market=us symbol=AAPL"});
  }
  {
    auto a = aapl();
    a.provider_ids.eastmoney = "105.aapl";
    cases.push_back({"us eastmoney lower", a, "不完整或不一致的结构化证券身份: market=us symbol=AAPL"});
  }
  {
    auto a = aapl();
    // The suffix may vary as long as both ids agree: AAPL.N goes with usAAPL.N.
    a.provider_ids.tencent = market::TencentProviderIds{"AAPL.N", "usAAPL.N"};
    a.provider_ids.sina = "gb_aapl";
    cases.push_back({"us .N with sina", a, ""});
  }
  {
    auto a = aapl();
    a.provider_ids.tencent = market::TencentProviderIds{"AAPL.OQ", "usAAPL.N"};
    cases.push_back({"us kline not quote", a, "不完整或不一致的结构化证券身份: market=us symbol=AAPL"});
  }
  {
    auto a = aapl();
    a.symbol = "aapl";
    // The id agrees with the lower-case symbol, so the refusal comes from the case of the ticker
    // itself.
    a.provider_ids = {"105.aapl", std::nullopt, std::nullopt};
    cases.push_back({"us lower ticker", a, "不完整或不一致的结构化证券身份: market=us symbol=aapl"});
  }
  {
    auto a = tencent_hk();
    a.provider_ids.sina = "hk00700";
    cases.push_back({"hk sina", a, "不完整或不一致的结构化证券身份: market=hk symbol=00700"});
  }
  {
    auto a = tencent_hk();
    a.currency = "CNY";
    cases.push_back({"hk currency", a, "不完整或不一致的结构化证券身份: market=hk symbol=00700"});
  }
  for (const auto& c : cases) {
    const auto got = market::quote_code_from_asset(c.asset);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(got->code, c.asset.symbol) << c.name;
      // Also holds for the padded eastmoney id: trimming serves the check, and the returned asset
      // keeps the text it was given.
      EXPECT_EQ(got->asset, c.asset) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

TEST(NormalizeAssetQuoteCodes, FirstErrorOrRepeatStopsTheList) {
  // A repeat is an error here, whereas the list of typed codes silently drops it.
  const auto dup = market::normalize_asset_quote_codes({ashare("sh", "600519"), aapl(), ashare("sh", "600519")});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "重复的结构化证券身份: sh:600519");
  auto bad = aapl();
  bad.currency = "";
  // The second entry fails, so the valid first one is not returned either.
  const auto first = market::normalize_asset_quote_codes({ashare("sz", "000001"), bad, tencent_hk()});
  EXPECT_EQ(first.error(), "不完整或不一致的结构化证券身份: market=us symbol=AAPL");
  const auto ok = market::normalize_asset_quote_codes({aapl(), tencent_hk()});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ(ok->at(0).exchange, market::Exchange::Us);
  // An empty list is a success with no codes, not an error.
  EXPECT_TRUE(market::normalize_asset_quote_codes({})->empty());
}

TEST(NormalizeKlineCode, TrimsAndRefuses) {
  // Unlike the asset route, this one trims both arguments and lower-cases the market. The given
  // market wins over the digits, so 600519 becomes an sz code.
  const auto got = market::normalize_kline_code(" 600519 ", " SZ ");
  ASSERT_TRUE(got);
  EXPECT_EQ(key(*got), "sz:600519");
  EXPECT_EQ(got->asset.provider_ids.eastmoney, "0.600519");
  EXPECT_EQ(market::normalize_kline_code(" 60051 ", "sh").error(), "无效的股票代码: 60051");
  // The message shows the cleaned market, hk. Hong Kong is refused here although assets may use
  // it, and a blank market leaves nothing after the colon.
  EXPECT_EQ(market::normalize_kline_code("600519", " HK ").error(), "不支持的股票市场: hk");
  EXPECT_EQ(market::normalize_kline_code("600519", "  ").error(), "不支持的股票市场: ");
}

}  // namespace
