/*
 * Configures the two HTTP clients of the shared market state and spaces out low-frequency request
 * starts. Pacing forms a queue without a queue object: each caller swaps its own future into
 * `latest_start` and waits on the one it took out. Only then does it read `last_request_at`, sleep
 * if needed and record its own start.
 */
#include "market_core/state.hpp"

#include <utility>

namespace market {
namespace {

HttpClientOptions general_options(const app_config::Settings& settings) {
  HttpClientOptions options;
  options.name = "general";
  options.user_agent = std::string(kUserAgent);
  options.idle_timeout = std::chrono::seconds(90);
  options.tcp_keepalive = std::chrono::seconds(15);
  options.ca_file = settings.get("tls.ca_file", "");
  return options;
}

HttpClientOptions quote_options(const app_config::Settings& settings) {
  HttpClientOptions options;
  options.name = "quote";
  options.user_agent = std::string(kUserAgent);
  options.connect_timeout = std::chrono::milliseconds(800);
  options.idle_timeout = std::chrono::seconds(90);
  options.tcp_keepalive = std::chrono::seconds(30);
  options.ca_file = settings.get("tls.ca_file", "");
  return options;
}

}  // namespace

// The clients are built from the argument, since the member `settings` is declared after them and
// does not exist yet at that point.
MarketState::MarketState(const app_config::Settings& settings_in)
    : general_client(general_options(settings_in)),
      quote_client(quote_options(settings_in)),
      settings(settings_in) {}

void pace_request_start(MarketState& state, MonotonicClock::duration spacing,
                        const std::function<void(MonotonicClock::duration)>& sleep) {
  std::promise<void> started;
  std::shared_future<void> before;
  {
    std::lock_guard lock(state.last_request_mutex);
    // The swap fixes the caller's place in the queue, so reading and replacing must happen under
    // one lock. The first caller takes out an invalid future and waits for nobody.
    before = std::exchange(state.latest_start, started.get_future().share());
  }
  // Settled on every way out, a throwing sleep included, so that the
  // requests behind this one never wait forever.
  struct Settle {
    // Declared before the final lock, so it is destroyed after it: the next caller wakes once the
    // new start is recorded and the mutex is free.
    std::promise<void>& promise;
    ~Settle() { promise.set_value(); }
  } settle{started};
  if (before.valid()) before.wait();

  std::optional<MonotonicClock::time_point> last;
  {
    std::lock_guard lock(state.last_request_mutex);
    last = state.last_request_at;
  }
  if (last) {
    const auto since = state.now() - *last;
    // With a spacing of 1000 ms and the last start 300 ms ago, `sleep` is given 700 ms.
    if (since < spacing) sleep(spacing - since);
  }
  std::lock_guard lock(state.last_request_mutex);
  state.last_request_at = state.now();
}

std::shared_ptr<MarketState> make_market_state(const app_config::Settings& settings) {
  return std::make_shared<MarketState>(settings);
}

}  // namespace market
