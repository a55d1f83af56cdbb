#pragma once
// "fetch_financial_reports": up to 20 report periods of one mainland A-share
// (statements from Sina, indicators, valuation and dividends from Eastmoney)
// as one bundle, cached for 30 minutes and kept for 24 hours as a fallback
// when every live source fails. Logs go to the `market::financials` target.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/command.hpp"
#include "financials/financials_bundle.hpp"
#include "market_core/state.hpp"

namespace spdlog {
class logger;
}

namespace market::financials {

inline constexpr std::chrono::seconds kFreshFor{1800};
inline constexpr std::chrono::seconds kUsableFor{86400};
// A bundle that misses a section (a part failed) is fresh only this long.
inline constexpr std::chrono::seconds kPartialFreshFor{60};

// At most one of the two is set: a bundle up to 1800 s old (inclusive; 60 s
// for one that misses a section) is fresh, one up to 86400 s old (inclusive)
// stale; an older one is removed.
struct CacheRead {
  std::optional<nlohmann::ordered_json> fresh;
  std::optional<nlohmann::ordered_json> stale;
};
CacheRead read_cache(MarketState& state, const std::string& key);
// `partial`: the bundle misses a section.
void write_cache(MarketState& state, const std::string& key, nlohmann::ordered_json bundle, bool partial = false);

// Where the data sets come from: the live services, or a test's stand-ins.
struct FinancialSources {
  std::function<SixResults(const NormalizedRequest&, std::uint32_t periods)> fetch_six;
  std::function<Fetched<FetchedIndicators>(const std::string& paper_code, std::uint32_t periods)> sina_indicators;
};
FinancialSources live_financial_sources(MarketState& state);

// The body of the command: the bundle, or the market error's JSON form.
framework::CommandOutcome fetch_financial_reports(MarketState& state, std::string_view code, std::string_view market,
                                                  std::optional<std::uint64_t> periods,
                                                  const FinancialSources& sources);

// {"code": text, "market": text, "periods"?: non-negative integer or null}.
framework::CommandOutcome fetch_financial_reports_command(MarketState& state, const nlohmann::json& args);

std::shared_ptr<spdlog::logger> financials_logger();

}  // namespace market::financials

namespace market {
using financials::fetch_financial_reports_command;
}
