#pragma once
// Which symbol to send to a provider for an asset: the stored id when one is
// given, else one derived from market and symbol where a fixed rule exists.

#include <string>
#include <string_view>

#include "market/result.hpp"
#include "market/types.hpp"

namespace market {

enum class MarketSource { Eastmoney, Tencent, Sina, Yahoo };
enum class SymbolPurpose { Quote, Kline };

std::string_view to_string(MarketSource source);
std::string_view to_string(SymbolPurpose purpose);

// True when market is exactly "sh", "sz" or "bj" and symbol is 6 ASCII digits.
bool is_ashare(const AssetKey& asset);
// True when market is exactly "hk" and symbol is 5 ASCII digits.
bool is_hk_symbol(const AssetKey& asset);
// True when market is exactly "us" and symbol is 1-20 bytes of A-Z, 0-9, "." and "-".
bool is_us_symbol(const AssetKey& asset);

// The provider symbol, or "missing provider id: market=.. symbol=.. source=.. purpose=..".
Result<std::string> symbol_for(const AssetKey& asset, MarketSource source, SymbolPurpose purpose);

// ASCII white space trimmed from both ends.
std::string_view trim_ascii(std::string_view text);

}  // namespace market
