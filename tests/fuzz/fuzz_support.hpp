#pragma once
// What every fuzz target shares: the securities it asks for, and the rule
// that whatever a parser returns can be sent to the page (valid UTF-8).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/json_depth.hpp"
#include "market_core/security_identity.hpp"

namespace fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The securities of the fixtures: sh 600519, sz 000001, bj 830799, hk 00700, us AAPL.
inline const std::vector<market::QuoteCode>& requested_codes() {
  static const std::vector<market::QuoteCode> codes = [] {
    std::vector<market::QuoteCode> out = {market::legacy_quote_code("600519", market::Exchange::Sh),
                                         market::legacy_quote_code("000001", market::Exchange::Sz),
                                         market::legacy_quote_code("830799", market::Exchange::Bj)};
    market::AssetKey hk{"hk", "00700", "stock", std::nullopt, "HKD", {"116.00700", market::TencentProviderIds{"hk00700", "hk00700"}, std::nullopt}};
    out.push_back(market::QuoteCode{"00700", hk, market::Exchange::Hk});
    market::AssetKey us{"us", "AAPL", "stock", std::nullopt, "USD", {"105.AAPL", market::TencentProviderIds{"AAPL.OQ", "usAAPL.OQ"}, std::nullopt}};
    out.push_back(market::QuoteCode{"AAPL", us, market::Exchange::Us});
    return out;
  }();
  return codes;
}

// Throws (and so fails the run) when the value could not be sent.
template <typename Json>
void must_encode(const Json& value) {
  (void)value.dump();
}

// A JSON reply as the HTTP layer parses it; nothing when it is not JSON.
inline bool parse_json(std::string_view text, nlohmann::json& out) {
  out = framework::parse_json_or_discarded(text);
  return !out.is_discarded();
}

}  // namespace fuzz
