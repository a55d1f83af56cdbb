// Slow financial-report and ETF sources never delay other commands: with the
// task pool sized as on a two-core machine and two financial-report commands
// plus one ETF command stalled at the fake, quotes still answer while the
// stalled commands are pending.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "market_core/fetches_together.hpp"
#include "stalled_market.hpp"

namespace {

using namespace std::chrono_literals;
using tavelund::testing::CommandRoad;

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(CommandLanes, QuotesAnswerWhileFinancialAndEtfCommandsAreStalled) {
  tavelund::fakes::HttpFake fake;
  // Far past every attempt's limit: each stalled command needs many seconds.
  tavelund::testing::stall_low_frequency_routes(fake, 30s);
  CommandRoad road(fake.settings(), 2);

  const auto reports_a = road.send("fetch_financial_reports", tavelund::testing::kFinancialReportsArgs);
  const auto reports_b = road.send("fetch_financial_reports", tavelund::testing::kFinancialReportsArgs);
  const auto etf = road.send("fetch_etf_fundamentals", tavelund::testing::kEtfArgs);
  auto stalled_answered = [&] { return reports_a->arrived || reports_b->arrived || etf->arrived; };

  // Both low-frequency permits are taken by requests that hang at the fake.
  ASSERT_TRUE(road.run_until([&] { return tavelund::testing::stalled_hits(fake) >= 2; }, 20s));

  const auto quotes = road.send("fetch_quotes", tavelund::testing::kQuotesArgs);
  // Generous: a quote takes milliseconds, a stalled command at least 2 x 3 s.
  ASSERT_TRUE(road.run_until([&] { return quotes->arrived; }, 60s));
  EXPECT_FALSE(stalled_answered()) << "the quote waited for a stalled command";
  EXPECT_EQ(quotes->envelope["ok"], true) << quotes->envelope.dump();
  EXPECT_FALSE(quotes->envelope["value"].empty());

  // Let the stalled ones finish, so the pool is free when the road goes.
  fake.clear_overrides();
  EXPECT_TRUE(road.run_until([&] { return reports_a->arrived && reports_b->arrived && etf->arrived; }, 120s));
}

// A fetch that stalls at its source holds no thread of its own: with every
// financial-report and ETF route accepting and never answering, commands
// whose fetches all stall add the two lanes' threads and the shared fetch
// helpers, however many fetches are waiting.
TEST(CommandLanes, StalledFetchesHoldNoThreadOfTheirOwn) {
  tavelund::fakes::HttpFake fake;
  tavelund::testing::stall_low_frequency_routes(fake, 30s);
  constexpr unsigned kPool = 2;
  CommandRoad road(fake.settings(), kPool);
  // The fake's own threads start with its first connection: count after one.
  const auto quotes = road.send("fetch_quotes", tavelund::testing::kQuotesArgs);
  ASSERT_TRUE(road.run_until([&] { return quotes->arrived; }, 60s));
  const std::size_t before = threads_of_this_process();

  std::vector<std::shared_ptr<tavelund::testing::Reply>> replies;
  for (int i = 0; i < 4; ++i) {
    replies.push_back(road.send("fetch_financial_reports", tavelund::testing::kFinancialReportsArgs));
    replies.push_back(road.send("fetch_etf_fundamentals", tavelund::testing::kEtfArgs));
  }
  // Both permits are taken by requests that hang at the fake; every command
  // that runs has started all of its fetches by now. Watch a little longer.
  ASSERT_TRUE(road.run_until([&] { return tavelund::testing::stalled_hits(fake) >= 2; }, 20s));
  std::size_t most = threads_of_this_process();
  road.run_until([&] {
    most = std::max(most, threads_of_this_process());
    return false;
  }, 500ms);
  EXPECT_LE(most - before, 2 * kPool + market::kFetchHelperThreads)
      << "threads before " << before << ", at most " << most << " while the fetches stalled";

  fake.clear_overrides();
  EXPECT_TRUE(road.run_until(
      [&] { return std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r->arrived; }); }, 120s));
}

}  // namespace
