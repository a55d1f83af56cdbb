/*
 * Checks how an asset turns into the symbol a given source expects, and two rules that hang on the
 * same asset fields: what counts as an A-share and when a volume is scaled. The symbol cases are
 * rows of one table run through a single parameterized test. A stored provider id wins once
 * trimmed; a blank one falls back to a symbol derived from market and code; where no rule fits,
 * the result is an error text.
 */
#include <gtest/gtest.h>

#include "market_core/security_identity.hpp"

namespace {

using market::MarketSource;
using market::SymbolPurpose;

// Defaults describe a stock with no stored ids: an empty eastmoney text and no tencent or sina
// entry. The venue is left out and the currency is CNY for every market, hk and us included.
market::AssetKey asset(std::string market, std::string symbol, std::string eastmoney = "",
                       std::optional<market::TencentProviderIds> tencent = std::nullopt,
                       std::optional<std::string> sina = std::nullopt,
                       std::string type = "stock") {
  return {market, symbol, type, std::nullopt, "CNY", {eastmoney, tencent, sina}};
}

struct SymbolCase {
  market::AssetKey asset;
  MarketSource source;
  SymbolPurpose purpose;
  std::string expected;  // the symbol, or the whole failure text
  bool ok;
};

// GoogleTest finds this by argument lookup and prints the expected text for a row instead of its
// raw bytes.
void PrintTo(const SymbolCase& c, std::ostream* os) { *os << c.expected; }

class SymbolFor : public testing::TestWithParam<SymbolCase> {};

TEST_P(SymbolFor, StoredTrimmedOrDerived) {
  const auto& c = GetParam();
  const auto got = market::symbol_for(c.asset, c.source, c.purpose);
  ASSERT_EQ(got.has_value(), c.ok) << got.error();
  // One column serves both outcomes: ok picks whether the symbol or the error is compared with it.
  EXPECT_EQ(c.ok ? got.value() : got.error(), c.expected);
}

// The two hk00700x rows share one asset and differ only in purpose: the stored quote id is used as
// it is, while the blank kline id falls back to hk00700. Derived eastmoney symbols take a prefix
// by market: 1. for sh, 0. for bj, 116. for hk. Yahoo accepts BRK.B but refuses brk.b, so case
// matters there.
INSTANTIATE_TEST_SUITE_P(
    Rules, SymbolFor,
    testing::Values(
        SymbolCase{asset("sh", "600519", "  1.600519 "), MarketSource::Eastmoney, SymbolPurpose::Quote, "1.600519", true},
        SymbolCase{asset("sh", "600519", "   "), MarketSource::Eastmoney, SymbolPurpose::Quote, "1.600519", true},
        // Full-width and no-break spaces are white space too.
        SymbolCase{asset("sh", "600519", "\u30001.600519\u00a0"), MarketSource::Eastmoney, SymbolPurpose::Quote,
                   "1.600519", true},
        SymbolCase{asset("sz", "000001", "", std::nullopt, "\u3000"), MarketSource::Sina, SymbolPurpose::Quote,
                   "sz000001", true},
        SymbolCase{asset("bj", "899050"), MarketSource::Eastmoney, SymbolPurpose::Quote, "0.899050", true},
        SymbolCase{asset("sz", "000001"), MarketSource::Tencent, SymbolPurpose::Kline, "sz000001", true},
        SymbolCase{asset("sz", "000001"), MarketSource::Sina, SymbolPurpose::Quote, "sz000001", true},
        SymbolCase{asset("hk", "00700", "", market::TencentProviderIds{"hk00700x", " "}),
                   MarketSource::Tencent, SymbolPurpose::Kline, "hk00700", true},
        SymbolCase{asset("hk", "00700", "", market::TencentProviderIds{"hk00700x", " "}),
                   MarketSource::Tencent, SymbolPurpose::Quote, "hk00700x", true},
        SymbolCase{asset("hk", "00700"), MarketSource::Eastmoney, SymbolPurpose::Quote, "116.00700", true},
        SymbolCase{asset("hk", "00700"), MarketSource::Sina, SymbolPurpose::Quote, "rt_hk00700", true},
        SymbolCase{asset("us", "BRK.B"), MarketSource::Yahoo, SymbolPurpose::Quote, "BRK.B", true},
        SymbolCase{asset("us", "brk.b"), MarketSource::Yahoo, SymbolPurpose::Quote,
                   "missing provider id: market=us symbol=brk.b source=Yahoo purpose=Quote", false},
        SymbolCase{asset("us", "AAPL"), MarketSource::Eastmoney, SymbolPurpose::Quote,
                   "missing provider id: market=us symbol=AAPL source=Eastmoney purpose=Quote", false},
        SymbolCase{asset("sh", "600519", "1.600519"), MarketSource::Yahoo, SymbolPurpose::Kline,
                   "missing provider id: market=sh symbol=600519 source=Yahoo purpose=Kline", false},
        // The derivation uses market and symbol as stored: no trimming.
        SymbolCase{asset("sh", " 600519"), MarketSource::Eastmoney, SymbolPurpose::Quote,
                   "missing provider id: market=sh symbol= 600519 source=Eastmoney purpose=Quote", false}));

// The market must match in lower case, and every character of the code must be a digit. Six digits
// alone are not enough, as the hk row shows.
TEST(IsAshare, ExactMarketAndSixDigits) {
  EXPECT_TRUE(market::is_ashare(asset("bj", "430047")));
  EXPECT_FALSE(market::is_ashare(asset("SH", "600519")));
  EXPECT_FALSE(market::is_ashare(asset("sh", "60051a")));
  EXPECT_FALSE(market::is_ashare(asset("hk", "600519")));
}

// The flag says the source counted in hands of 100, so 12.5 becomes 1250. The type is matched
// exactly: etf is scaled, ETF is not. An hk stock, or a false flag, leaves the number as it came.
TEST(NormalizeVolume, OnlyAshareStocksAndEtfsCountedInHands) {
  EXPECT_DOUBLE_EQ(market::normalize_volume(asset("sh", "600519"), true, 12.5), 1250);
  EXPECT_DOUBLE_EQ(market::normalize_volume(asset("sh", "510300", "", {}, {}, "ETF"), true, 12.5), 12.5);
  EXPECT_DOUBLE_EQ(market::normalize_volume(asset("hk", "00700"), true, 12.5), 12.5);
  EXPECT_DOUBLE_EQ(market::normalize_volume(asset("sz", "159915", "", {}, {}, "etf"), false, 12.5), 12.5);
  EXPECT_DOUBLE_EQ(market::normalize_volume(asset("sz", "159915", "", {}, {}, "etf"), true, 12.5), 1250);
}

}  // namespace
