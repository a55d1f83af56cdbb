#pragma once
// The Eastmoney search-suggestion source: one request per search, and the
// classification of its suggestions into checked stock candidates.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_config/setting_registry.hpp"
#include "market_core/errors.hpp"
#include "search/search_candidate.hpp"
#include "search/eastmoney_search_reply.hpp"

namespace market {

struct MarketState;

// Keeps the suggestions that can be classified and checked, in the service's
// order, at most `limit`; `markets` (when given and not empty) must list the
// candidate's market exactly.
std::vector<StockCandidate> parse_candidates(const SuggestReply& reply, std::uint32_t limit,
                                             const std::optional<std::vector<std::string>>& markets);

// Tencent ids of a US ETF from its exchange ("JYS"), or nothing.
std::optional<TencentProviderIds> tencent_us_ids(const SuggestItem& item, const std::string& code);

}  // namespace market

namespace market {

class HttpClient;

inline constexpr std::chrono::milliseconds kSearchTimeout{800};

// Where the suggestion service lives, what Referer it gets and how long the
// whole exchange may take.
struct EastmoneySearchEndpoint {
  std::string base_url;  // setting "market.eastmoney.search_base"
  std::string referer;   // setting "market.eastmoney.home_origin"
  std::chrono::milliseconds timeout = kSearchTimeout;
};

inline constexpr const char* kSearchBaseKey = "market.eastmoney.search_base";
inline constexpr std::string_view kSearchBaseDefault = app_config::registered_default(kSearchBaseKey);
inline constexpr const char* kHomeOriginKey = "market.eastmoney.home_origin";
inline constexpr std::string_view kHomeOriginDefault = app_config::registered_default(kHomeOriginKey);
inline constexpr std::uint64_t kSearchBodyCap = 4ULL * 1024 * 1024;

struct SearchOutcome {
  std::vector<StockCandidate> candidates;
  std::optional<MarketError> error;  // set on failure
};

// "eastmoney status=503 Service Unavailable": the status number and its
// reason phrase. HTTP/2 replies carry no phrase, so the standard one stands in.
std::string search_status_text(long status, std::string_view reason);

// One request to the suggestion service (the endpoint's limit over the whole
// exchange, body capped at 4 MiB), then parse_candidates.
SearchOutcome eastmoney_search(const HttpClient& client, const EastmoneySearchEndpoint& endpoint,
                               const std::string& query, std::uint32_t limit,
                               const std::optional<std::vector<std::string>>& markets);

}  // namespace market
