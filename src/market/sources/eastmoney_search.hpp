#pragma once
// The Eastmoney search-suggestion source: one request per search, and the
// classification of its suggestions into checked stock candidates.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "market/search_candidate.hpp"
#include "market/sources/eastmoney_search_reply.hpp"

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
