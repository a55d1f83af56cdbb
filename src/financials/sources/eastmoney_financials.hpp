#pragma once
// Eastmoney's financial data sets: the main indicators of each report period
// (securities data service), the daily PE(TTM) history and the dividend
// records (data-centre service). One request each; pure reply readers beside.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "financials/sources/datasets.hpp"
#include "financials/sources/fetched.hpp"

namespace market {
struct MarketState;
}

namespace market::financials {

inline constexpr std::uint32_t kValuationRows = 5000;
inline constexpr std::uint32_t kDividendRows = 20;
inline constexpr std::size_t kDividendsKept = 12;

// A "success" that is the boolean false fails with SOURCE_UNAVAILABLE
// "东财{label}失败: {message}"; anything else passes.
std::optional<MarketError> ensure_eastmoney_success(const nlohmann::json& reply, std::string_view label);

// The request URLs; `base` is the configured origin.
std::string eastmoney_indicators_url(std::string_view base, std::string_view security_code, std::uint32_t periods);
std::string eastmoney_valuation_url(std::string_view base, std::string_view code);
std::string eastmoney_dividends_url(std::string_view base, std::string_view code);

Fetched<FetchedIndicators> parse_eastmoney_indicators(const nlohmann::json& reply, std::uint32_t periods,
                                                      std::string url);
Fetched<FetchedValuation> parse_eastmoney_valuation(const nlohmann::json& reply, std::string url);
Fetched<FetchedDividends> parse_eastmoney_dividends(const nlohmann::json& reply, std::string url);

// `security_code` as in 600519.SH; `code` six digits. Anything else is
// refused before a request is made.
Fetched<FetchedIndicators> fetch_eastmoney_indicators(MarketState& state, const std::string& security_code,
                                                      std::uint32_t periods);
Fetched<FetchedValuation> fetch_eastmoney_valuation(MarketState& state, const std::string& code);
Fetched<FetchedDividends> fetch_eastmoney_dividends(MarketState& state, const std::string& code);

}  // namespace market::financials
