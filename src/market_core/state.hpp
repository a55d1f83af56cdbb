#pragma once
// The shared market state: owned by the application for its whole life and
// borrowed by every quote and market command (from task-pool threads).
//
// The clients are used concurrently without further locking; each cache
// locks itself for one lookup or one insertion; a financial-report or ETF
// request attempt holds one of the two low-frequency permits, and paces on
// `last_request_at` (pace_request_start). No lock is held across a wait.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_config/settings.hpp"
#include "market_core/cache.hpp"
#include "market_core/http_client.hpp"

namespace market {

// Both clients send this (138 bytes, ending with the product token).
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36 tavelund-desktop/0.1";

inline constexpr std::size_t kSearchCacheCapacity = 256;
inline constexpr std::size_t kFinancialReportCacheCapacity = 64;
inline constexpr std::size_t kEtfFundamentalsCacheCapacity = 64;
inline constexpr std::ptrdiff_t kLowFrequencyPermits = 2;

struct MarketState {
  explicit MarketState(const app_config::Settings& settings);

  // The search client: no connect limit of its own, keep-alive every 15 s.
  HttpClient general_client;
  // Every quote-engine request and the financial-report and ETF requests:
  // 800 ms connect limit, keep-alive every 30 s.
  HttpClient quote_client;

  // Cached replies as they are sent to the page: the search result list,
  // the financial-report bundle, the ETF fundamentals bundle.
  LruCache<nlohmann::ordered_json> search_cache{kSearchCacheCapacity};
  LruCache<nlohmann::ordered_json> financial_report_cache{kFinancialReportCacheCapacity};
  LruCache<nlohmann::ordered_json> etf_fundamentals_cache{kEtfFundamentalsCacheCapacity};

  std::counting_semaphore<kLowFrequencyPermits> low_frequency_permits{kLowFrequencyPermits};

  // Guards one read or write of the two below, never a wait.
  std::mutex last_request_mutex;
  std::optional<MonotonicClock::time_point> last_request_at;  // none: no request yet
  // Settles once the latest caller of pace_request_start has recorded its
  // start; the next caller waits for it (holding no lock).
  std::shared_future<void> latest_start;

  // The settings the state was built from (hosts and Referer origins).
  app_config::Settings settings;

  // The monotonic clock the caches and pacing read; tests replace it.
  std::function<MonotonicClock::time_point()> now = [] { return MonotonicClock::now(); };
};

// Paces one low-frequency request start: waits until the request that came
// before it has started and `spacing` has passed since `last_request_at`,
// then records this start. Waiting requests start one after another in the
// order they came, as behind a fair lock, but no lock is held while waiting;
// `sleep` is given the time left (tests pass one that moves their clock).
void pace_request_start(MarketState& state, MonotonicClock::duration spacing,
                        const std::function<void(MonotonicClock::duration)>& sleep);

// Builds the market state from the settings. Throws std::runtime_error when it
// cannot be built; start-up treats that as fatal.
std::shared_ptr<MarketState> make_market_state(const app_config::Settings& settings);

}  // namespace market
