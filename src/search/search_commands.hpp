#pragma once
// The "search_stocks" command: query rules, the 60 s answer cache and up to
// two attempts at the suggestion service. The query reaches logs only as its
// hash.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/command.hpp"
#include "base/result.hpp"
#include "search/eastmoney_search.hpp"
#include "market_core/state.hpp"

namespace spdlog {
class logger;
}

namespace market {

struct SearchArgs {
  std::string q;
  std::optional<std::uint64_t> limit;
  std::optional<std::vector<std::string>> markets;
  std::optional<std::string> trace_id;
};

// The command's arguments: {"args": SearchArgs}, SearchArgs given as an
// object or as an array of its four values in order.
base::Result<SearchArgs> read_search_args(const nlohmann::json& args);

inline constexpr std::chrono::seconds kSearchCacheMaxAge{60};

// A copy of the cached list while it is at most 60 s old; an older entry is
// removed and counts as a miss.
std::optional<nlohmann::ordered_json> try_cache_get(MarketState& state, const std::string& key);
void cache_put(MarketState& state, const std::string& key, nlohmann::ordered_json list);

// One attempt at the search service.
using SearchSource = std::function<SearchOutcome(const std::string& query, std::uint32_t limit,
                                                 const std::optional<std::vector<std::string>>& markets)>;

// The suggestion service as configured in the state's settings, on the
// general client, each attempt limited to `timeout`.
SearchSource eastmoney_search_source(MarketState& state, std::chrono::milliseconds timeout = kSearchTimeout);

framework::CommandOutcome search_stocks(MarketState& state, const SearchArgs& args, const SearchSource& source);
framework::CommandOutcome search_stocks_command(MarketState& state, const nlohmann::json& args);

// The `market::search` log target.
std::shared_ptr<spdlog::logger> search_logger();

}  // namespace market
