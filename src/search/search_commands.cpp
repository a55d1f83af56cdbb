/*
 * Answers the stock search from JSON arguments to a JSON list. The arguments become a SearchArgs,
 * the query is trimmed and measured, the cache is consulted, and a miss goes to the source for at
 * most two attempts. search_stocks receives the source as a parameter, so its cache and retry
 * rules do not depend on the network; search_stocks_command passes in the Eastmoney one. The cache
 * and the clock that dates its entries both belong to MarketState.
 */
#include "search/search_commands.hpp"

#include "market_core/named_logger.hpp"

#include <chrono>

#include <spdlog/spdlog.h>

#include "search/search_query.hpp"
#include "market_core/types.hpp"

namespace market {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

base::Result<SearchArgs> refuse(const std::string& detail) {
  return base::Result<SearchArgs>::fail("invalid args `args` for command `search_stocks`: " + detail);
}

std::string invalid_type(const json& value, const std::string& expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + expected;
}

// Reads one field value; returns a refusal detail or nothing.
std::optional<std::string> read_field(SearchArgs& out, int index, const json& v) {
  // The index follows the keys array in read_search_args, with traceId in the default branch, so a
  // change of order must be made in both places. Null is refused for q alone; for the other three
  // it leaves the field unset.
  switch (index) {
    case 0:
      if (!v.is_string()) return invalid_type(v, "a string");
      out.q = v.get<std::string>();
      return std::nullopt;
    case 1:
      if (v.is_null()) return std::nullopt;
      // The upper bound is that of 32 bits: 4294967295 is accepted, while 4294967296 and -1 fall
      // through to the refusal below. Narrowing to the range the search uses is left to
      // effective_search_limit.
      if ((v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) &&
          v.get<std::uint64_t>() <= 0xFFFFFFFFULL) {
        out.limit = v.get<std::uint64_t>();
        return std::nullopt;
      }
      // A whole number out of range is an invalid value; 1.5 or a string is an invalid type.
      if (v.is_number_integer() || v.is_number_unsigned()) {
        return "invalid value: " + describe_json_value(v) + ", expected u32";
      }
      return invalid_type(v, "u32");
    case 2: {
      if (v.is_null()) return std::nullopt;
      if (!v.is_array()) return invalid_type(v, "a sequence");
      // Filled locally and moved out at the end, so out.markets is not left half filled when a
      // later element is refused.
      std::vector<std::string> markets;
      for (const auto& m : v) {
        if (!m.is_string()) return invalid_type(m, "a string");
        markets.push_back(m.get<std::string>());
      }
      out.markets = std::move(markets);
      return std::nullopt;
    }
    default:
      if (v.is_null()) return std::nullopt;
      if (!v.is_string()) return invalid_type(v, "a string");
      out.trace_id = v.get<std::string>();
      return std::nullopt;
  }
}

// The cast truncates, so 1.9 ms is logged as 1.
std::int64_t elapsed_ms(MonotonicClock::time_point since, MonotonicClock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

}  // namespace

base::Result<SearchArgs> read_search_args(const json& args) {
  const json* record = &args;
  // An object without an args key is taken as the record itself, so {"q":"abc"} and
  // {"args":{"q":"abc"}} read alike.
  if (args.is_object() && args.contains("args")) record = &args["args"];
  static const char* keys[] = {"q", "limit", "markets", "traceId"};
  SearchArgs out;
  if (record->is_object()) {
    // Fields are looked up in the order of keys, so with several bad fields the first in that
    // order is the one reported.
    for (int i = 0; i < 4; ++i) {
      const auto it = record->find(keys[i]);
      if (it == record->end()) {
        if (i == 0) return refuse("missing field `q`");
        continue;
      }
      if (auto detail = read_field(out, i, *it)) return refuse(*detail);
    }
    return base::Result<SearchArgs>::ok(std::move(out));
  }
  if (record->is_array()) {
    // Values are read in order, so a bad value is reported before a missing one.
    const std::size_t size = record->size();
    // The array form has no optional tail: ["abc", null, null, null] is accepted, while ["abc"] is
    // refused with invalid length 1.
    for (std::size_t i = 0; i < 4; ++i) {
      if (i >= size) {
        return refuse("invalid length " + std::to_string(size) + ", expected struct SearchArgs with 4 elements");
      }
      if (auto detail = read_field(out, static_cast<int>(i), (*record)[i])) return refuse(*detail);
    }
    if (size > 4) return refuse("invalid length " + std::to_string(size) + ", expected fewer elements in array");
    return base::Result<SearchArgs>::ok(std::move(out));
  }
  return refuse(invalid_type(*record, "struct SearchArgs"));
}

std::optional<ojson> try_cache_get(MarketState& state, const std::string& key) {
  auto entry = state.search_cache.get(key);
  if (!entry) return std::nullopt;
  // Age is judged on lookup, against the same clock cache_put stamps entries with; the two must
  // not drift to different clocks.
  if (state.now() - entry->stored_at > kSearchCacheMaxAge) {
    state.search_cache.erase(key);
    return std::nullopt;
  }
  return std::move(entry->value);
}

void cache_put(MarketState& state, const std::string& key, ojson list) {
  state.search_cache.put(key, std::move(list), state.now());
}

SearchSource eastmoney_search_source(MarketState& state, std::chrono::milliseconds timeout) {
  // The state is captured by reference, so the returned source must not outlive it. The settings
  // are read inside the call, which lets each attempt see their current values.
  return [&state, timeout](const std::string& query, std::uint32_t limit,
                           const std::optional<std::vector<std::string>>& markets) {
    EastmoneySearchEndpoint endpoint;
    endpoint.timeout = timeout;
    try {
      endpoint.base_url = state.settings.base_url(kSearchBaseKey, kSearchBaseDefault);
      endpoint.referer = state.settings.get(kHomeOriginKey, kHomeOriginDefault);
    } catch (const std::exception& e) {
      // A setting that cannot be read becomes an ordinary failed outcome, so search_stocks logs
      // and retries it like a failed request.
      return SearchOutcome{{}, MarketError::network_error(e.what())};
    }
    return eastmoney_search(state.general_client, endpoint, query, limit, markets);
  };
}

framework::CommandOutcome search_stocks(MarketState& state, const SearchArgs& args, const SearchSource& source) {
  const std::string query(text::trim_unicode_whitespace(args.q));
  // A blank query is a success with an empty list, answered before the cache or the source is
  // touched.
  if (query.empty()) return framework::CommandOutcome::resolved(ojson::array());
  // Measured after trimming and in code points, not bytes: 32 Chinese characters take 96 bytes and
  // still pass, 33 are refused.
  const std::size_t length = count_scalar_values(query);
  if (length > kMaxSearchQueryChars) {
    return framework::CommandOutcome::rejected(
        nlohmann::ordered_json(MarketError::source_unavailable("invalid query length: " + std::to_string(length))));
  }
  // The limit is normalised before the key is built, so requests for 20 and for 500 share one
  // cache entry.
  const std::uint32_t limit = effective_search_limit(args.limit);
  const std::string q_hash = hash_query(query);
  const std::string key = build_cache_key(query, limit, args.markets);
  const std::string trace_id = args.trace_id.value_or("none");
  const auto log = search_logger();

  if (auto cached = try_cache_get(state, key)) {
    log->debug("search cache hit trace_id={} q_hash={} limit={} cache=hit", trace_id, q_hash, limit);
    return framework::CommandOutcome::resolved(std::move(*cached));
  }

  std::vector<StockCandidate> found;
  // An empty list earns a second attempt just as an error does. The last attempt decides: an error
  // then rejects even if the first came back empty, and an empty list then resolves even if the
  // first failed.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const auto started = state.now();
    SearchOutcome outcome = source(query, limit, args.markets);
    const auto ms = elapsed_ms(started, state.now());
    if (outcome.error) {
      log->warn("search failed trace_id={} q_hash={} limit={} attempt={} source=eastmoney error={} elapsed_ms={}",
                trace_id, q_hash, limit, attempt, to_text(*outcome.error), ms);
      if (attempt == 2) return framework::CommandOutcome::rejected(nlohmann::ordered_json(*outcome.error));
      continue;
    }
    log->info("search succeeded trace_id={} q_hash={} limit={} attempt={} source=eastmoney result_len={} elapsed_ms={}",
              trace_id, q_hash, limit, attempt, outcome.candidates.size(), ms);
    found = std::move(outcome.candidates);
    if (!found.empty()) break;
  }
  ojson list = found;
  // Empty lists are stored too, so a query without matches does not reach the source again until
  // its entry expires. Errors return earlier and are not stored.
  cache_put(state, key, list);
  return framework::CommandOutcome::resolved(std::move(list));
}

framework::CommandOutcome search_stocks_command(MarketState& state, const json& args) {
  const auto parsed = read_search_args(args);
  if (!parsed) return framework::CommandOutcome::rejected(parsed.error());
  return search_stocks(state, *parsed, eastmoney_search_source(state));
}

std::shared_ptr<spdlog::logger> search_logger() {
  // A function-local static is initialised once, on first use, even when several threads arrive
  // together.
  static const auto logger = market::named_logger("market::search");
  return logger;
}

}  // namespace market
