#pragma once
// The whole command road on a task pool of a chosen size: page messages go
// through the runtime and the dispatcher, replies come back through posted
// tasks that the calling thread (the "main" thread) runs. With it a test or a
// benchmark stalls the financial-report and ETF routes of the fake and sees
// what other commands still get.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/http_fake.hpp"
#include "framework/runtime.hpp"
#include "market_core/state.hpp"
#include "shell/dispatcher.hpp"

namespace tavelund::testing {

// Two financial-report commands and one ETF command stall on these routes.
inline const std::vector<std::string> kStalledRoutes = {
    "financials.sina.fzb.sh600519",          "financials.sina.lrb.sh600519",
    "financials.sina.llb.sh600519",          "financials.sina.gjzb.sh600519",
    "financials.eastmoney.indicators.600519", "financials.eastmoney.valuation.600519",
    "financials.eastmoney.dividends.600519", "etf.eastmoney.nav.510300",
    "etf.eastmoney.live.510300",             "etf.eastmoney.size.510300",
    "etf.eastmoney.holdings.510300",         "etf.eastmoney.fees.510300",
};

inline const char* kFinancialReportsArgs = R"({"code":"sh600519","market":"sh"})";
inline const char* kEtfArgs = R"({"asset":{"market":"sh","symbol":"510300","instrumentType":"etf","venue":null,
  "currency":"CNY","providerIds":{"eastmoney":"1.510300","tencent":{"quote":"sh510300","kline":"sh510300"},
  "sina":"sh510300"}}})";
inline const char* kQuotesArgs = R"({"codes":["sz000001","sh600519"],"source":"eastmoney"})";

struct Reply {
  bool arrived = false;
  nlohmann::ordered_json envelope;
  std::chrono::steady_clock::time_point at{};
};

class CommandRoad {
 public:
  CommandRoad(const app_config::Settings& settings, unsigned pool_threads)
      : runtime_(backend(), framework::Context{}, {}, shell::dispatch_command, {}, {}, pool_threads) {
    runtime_.manage<market::MarketState>(market::make_market_state(settings));
  }

  // Sends one command as the page does; the reply fills in when it arrives.
  std::shared_ptr<Reply> send(const std::string& command, const char* args_json) {
    auto reply = std::make_shared<Reply>();
    const nlohmann::json message = {{"cmd", command}, {"args", nlohmann::json::parse(args_json)}};
    runtime_.on_message("main", true, message.dump(), [reply](nlohmann::ordered_json envelope) {
      reply->arrived = true;
      reply->envelope = std::move(envelope);
      reply->at = std::chrono::steady_clock::now();
    });
    return reply;
  }

  // Runs posted tasks on this thread until `done` holds or `limit` passes.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Short waits: `done` may also turn on things no posted task tells of.
      std::unique_lock lock(mutex_);
      if (!woken_.wait_for(lock, 10ms, [this] { return !posted_.empty(); })) continue;
      auto task = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }

  market::MarketState& market() { return runtime_.state<market::MarketState>(); }

 private:
  framework::Backend backend() {
    framework::Backend b;
    b.post = [this](std::function<void()> task) {
      {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
      }
      woken_.notify_one();
    };
    return b;
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  std::deque<std::function<void()>> posted_;
  framework::Runtime runtime_;  // last: its pool is joined before the queue goes
};

// Holds every financial-report and ETF route of `fake` far past the request
// limits, until cleared.
inline void stall_low_frequency_routes(fakes::HttpFake& fake, std::chrono::milliseconds delay) {
  for (const auto& route : kStalledRoutes) fake.set_override(route, {.delay_before_headers = delay});
}

// Hits on the stalled routes so far.
inline std::size_t stalled_hits(const fakes::HttpFake& fake) {
  std::size_t n = 0;
  for (const auto& route : kStalledRoutes) n += fake.hits_for(route).size();
  return n;
}

}  // namespace tavelund::testing
