#pragma once
// Security codes and exchange rules: what the page sent (plain code texts,
// a code and a market, or full asset keys) turned into a validated identity.
// Pure: no state, no I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/result.hpp"
#include "market/types.hpp"
// The value and time readers every provider parser uses with the codes.
#include "stock/china_time.hpp"
#include "stock/json_values.hpp"

namespace stock {

enum class Exchange { Sh, Sz, Bj, Hk, Us };

// "sh", "sz", "bj", "hk", "us": the market text of asset keys and quotes.
std::string_view to_string(Exchange exchange);
// The exchange of an exact lower-case market text.
std::optional<Exchange> exchange_from_text(std::string_view market);
bool is_ashare_exchange(Exchange exchange);
// Eastmoney market number of an A-share exchange: "1" for sh, "0" for sz and bj.
std::string_view eastmoney_market_number(Exchange exchange);

// A requested security. (exchange, code) is its identity key.
struct QuoteCode {
  std::string code;  // 6 digits (sh, sz, bj), 5 digits (hk), upper-case ticker (us)
  market::AssetKey asset;
  Exchange exchange = Exchange::Sh;

  bool same_identity(const QuoteCode& other) const {
    return exchange == other.exchange && code == other.code;
  }
};

// A 6-digit code is an ETF when its first three digits are one of the fund
// prefixes (158, 159, 510-513, 515-518, 520, 530, 560-563, 588, 589).
bool is_etf_code(std::string_view code);
// Exchange of a bare 6-digit code: 4/8/920 -> bj, 5/6/9 -> sh, else sz.
Exchange infer_exchange(std::string_view code);

// An A-share identity from a 6-digit code and its exchange, with the derived
// provider ids (eastmoney, tencent quote and kline, sina).
QuoteCode legacy_quote_code(std::string code, Exchange exchange);

// "sh600519", "600519.SH", "sh:600519", "600 519", "600519" -> sh 600519;
// anything that is not an A-share code -> nothing.
std::optional<QuoteCode> normalize_quote_code(std::string_view text);
// Invalid texts dropped, repeats dropped (first kept), order kept.
std::vector<QuoteCode> normalize_quote_codes(const std::vector<std::string>& texts);

bool ashare_provider_ids_match(const market::AssetKey& asset, Exchange exchange);
bool hk_provider_ids_match(const market::AssetKey& asset);
bool us_provider_ids_match(const market::AssetKey& asset);

// A structured identity checked for completeness and consistency; refusals:
// "不支持的证券市场: {market}", "无效的结构化证券身份: market={market} symbol={symbol}",
// "不完整或不一致的结构化证券身份: market={market} symbol={symbol}".
market::Result<QuoteCode> quote_code_from_asset(const market::AssetKey& asset);
// The first refusal, or "重复的结构化证券身份: {market}:{code}" for a repeat.
market::Result<std::vector<QuoteCode>> normalize_asset_quote_codes(
    const std::vector<market::AssetKey>& assets);

// Code and market of the K-line and structured-data commands; refusals
// "无效的股票代码: {code}" and "不支持的股票市场: {market}".
market::Result<QuoteCode> normalize_kline_code(std::string_view code, std::string_view market);

}  // namespace stock
