#pragma once
// Identity of a security: which exchange a code belongs to, how the texts the
// page sends become a checked identity, and which symbol each provider uses
// for it. Every area (quotes, K-lines, search, financials, ETF) asks here.
// Pure: no state, no I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "market_core/types.hpp"

namespace market {

// --- Markets -------------------------------------------------------------

enum class Exchange { Sh, Sz, Bj, Hk, Us };

// "sh", "sz", "bj", "hk", "us": the market text of asset keys and quotes.
std::string_view to_string(Exchange exchange);
// The exchange of an exact lower-case market text.
std::optional<Exchange> exchange_from_text(std::string_view market);
bool is_ashare_exchange(Exchange exchange);
// Eastmoney market number of an A-share exchange: "1" for sh, "0" for sz and bj.
std::string_view eastmoney_market_number(Exchange exchange);
// The market an Eastmoney quote-id prefix names: "1" sh, "0" sz, "116" hk,
// "105"/"106"/"107" us.
std::optional<std::string> market_of_eastmoney_prefix(std::string_view prefix);
// Whether a quote-id prefix belongs to a market ("0" serves sz and bj).
bool eastmoney_prefix_fits(std::string_view market, std::string_view prefix);

// --- Codes ---------------------------------------------------------------

// A 6-digit code is an ETF when its first three digits are one of the fund
// prefixes (158, 159, 510-513, 515-518, 520, 530, 560-563, 588, 589).
bool is_etf_code(std::string_view code);
// Exchange of a bare 6-digit code: 4/8/920 -> bj, 5/6/9 -> sh, else sz.
Exchange infer_exchange(std::string_view code);
// A US symbol: 1 to 20 of A-Z, 0-9, '.' and '-'.
bool is_us_symbol_text(std::string_view symbol);

// True when market is exactly "sh", "sz" or "bj" and symbol is 6 ASCII digits.
bool is_ashare(const AssetKey& asset);
// True when market is exactly "hk" and symbol is 5 ASCII digits.
bool is_hk_symbol(const AssetKey& asset);
// True when market is exactly "us" and the symbol passes is_us_symbol_text.
bool is_us_symbol(const AssetKey& asset);

// --- Provider symbols ----------------------------------------------------

enum class MarketSource { Eastmoney, Tencent, Sina, Yahoo };
enum class SymbolPurpose { Quote, Kline };

std::string_view to_string(MarketSource source);
std::string_view to_string(SymbolPurpose purpose);

// The fixed rule: A-share ids (1.600519 / 0.000001, sh600519) and Hong Kong
// ids (116.00700, hk00700, rt_hk00700) from market and symbol, the Yahoo
// symbol of a US ticker; empty where no rule exists.
std::string derived_symbol(const AssetKey& asset, MarketSource source);
// Sina's id of a US ticker: "gb_" and the symbol in lower case.
std::string us_sina_symbol(std::string_view symbol);

// The stored id (trimmed of Unicode white space) when one is given, else the
// derived one, or "missing provider id: market=.. symbol=.. source=.. purpose=..".
base::Result<std::string> symbol_for(const AssetKey& asset, MarketSource source, SymbolPurpose purpose);

// Whether the stored ids (trimmed) agree with the market and symbol; absent
// optional ids agree. US Tencent ids carry a venue (.AM, .OQ, .N).
bool ashare_provider_ids_match(const AssetKey& asset, Exchange exchange);
bool hk_provider_ids_match(const AssetKey& asset);
bool us_provider_ids_match(const AssetKey& asset);

// Mainland quote and K-line services count A-share volume in hands of 100
// shares: volume x 100 when `hands` is set and the asset is an sh/sz/bj stock
// or etf (compared exactly); otherwise volume unchanged.
double normalize_volume(const AssetKey& asset, bool hands, double volume);

// --- Requested securities ------------------------------------------------

// A requested security. (exchange, code) is its identity key.
struct QuoteCode {
  std::string code;  // 6 digits (sh, sz, bj), 5 digits (hk), upper-case ticker (us)
  AssetKey asset;
  Exchange exchange = Exchange::Sh;

  bool same_identity(const QuoteCode& other) const {
    return exchange == other.exchange && code == other.code;
  }
};

// An A-share identity from a 6-digit code and its exchange, with the derived
// provider ids (eastmoney, tencent quote and kline, sina).
QuoteCode legacy_quote_code(std::string code, Exchange exchange);

// "sh600519", "600519.SH", "sh:600519", "600 519", "600519" -> sh 600519;
// anything that is not an A-share code -> nothing.
std::optional<QuoteCode> normalize_quote_code(std::string_view text);
// Invalid texts dropped, repeats dropped (first kept), order kept.
std::vector<QuoteCode> normalize_quote_codes(const std::vector<std::string>& texts);

// A structured identity checked for completeness and consistency; refusals:
// "不支持的证券市场: {market}", "无效的结构化证券身份: market={market} symbol={symbol}",
// "不完整或不一致的结构化证券身份: market={market} symbol={symbol}".
base::Result<QuoteCode> quote_code_from_asset(const AssetKey& asset);
// The first refusal, or "重复的结构化证券身份: {market}:{code}" for a repeat.
base::Result<std::vector<QuoteCode>> normalize_asset_quote_codes(const std::vector<AssetKey>& assets);

// Code and market of the K-line and structured-data commands; refusals
// "无效的股票代码: {code}" and "不支持的股票市场: {market}".
base::Result<QuoteCode> normalize_kline_code(std::string_view code, std::string_view market);

}  // namespace market
