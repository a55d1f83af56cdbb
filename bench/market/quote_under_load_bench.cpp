// "fetch_quotes" through the runtime and the dispatcher, on a task pool of two
// threads (a two-core machine), unloaded and while two financial-report
// commands and one ETF command hang at the fake. The two times should match.

#include <benchmark/benchmark.h>

#include "market_core/stalled_market.hpp"
#include "quotes/quote_log.hpp"

#include <spdlog/spdlog.h>

namespace {

using namespace std::chrono_literals;
using tavelund::testing::CommandRoad;

constexpr unsigned kTwoCorePool = 2;

void fetch_quotes_each_iteration(benchmark::State& state, CommandRoad& road) {
  for (auto _ : state) {
    const auto quotes = road.send("fetch_quotes", tavelund::testing::kQuotesArgs);
    if (!road.run_until([&] { return quotes->arrived; }, 120s) || quotes->envelope["ok"] != true) {
      state.SkipWithError("fetch_quotes failed");
      break;
    }
  }
}

void BM_QuoteUnloaded(benchmark::State& state) {
  tavelund::fakes::HttpFake fake;
  CommandRoad road(fake.settings(), kTwoCorePool);
  quotes::quote_logger()->set_level(spdlog::level::warn);
  fetch_quotes_each_iteration(state, road);
  quotes::quote_logger()->set_level(spdlog::level::info);
}
BENCHMARK(BM_QuoteUnloaded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_QuoteWhileFinancialAndEtfStalled(benchmark::State& state) {
  tavelund::fakes::HttpFake fake;
  tavelund::testing::stall_low_frequency_routes(fake, 30s);
  CommandRoad road(fake.settings(), kTwoCorePool);
  quotes::quote_logger()->set_level(spdlog::level::warn);
  const auto a = road.send("fetch_financial_reports", tavelund::testing::kFinancialReportsArgs);
  const auto b = road.send("fetch_financial_reports", tavelund::testing::kFinancialReportsArgs);
  const auto etf = road.send("fetch_etf_fundamentals", tavelund::testing::kEtfArgs);
  road.run_until([&] { return tavelund::testing::stalled_hits(fake) >= 2; }, 20s);

  fetch_quotes_each_iteration(state, road);
  // 1 when every quote of the run answered while all three were still pending.
  state.counters["stalled_still_pending"] = !a->arrived && !b->arrived && !etf->arrived;

  fake.clear_overrides();
  road.run_until([&] { return a->arrived && b->arrived && etf->arrived; }, 180s);
  quotes::quote_logger()->set_level(spdlog::level::info);
}
BENCHMARK(BM_QuoteWhileFinancialAndEtfStalled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
