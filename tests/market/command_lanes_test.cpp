// Slow financial-report and ETF sources never delay other commands: with the
// task pool sized as on a two-core machine and two financial-report commands
// plus one ETF command stalled at the fake, quotes still answer while the
// stalled commands are pending.

#include <gtest/gtest.h>

#include "stalled_market.hpp"

namespace {

using namespace std::chrono_literals;
using tavelund::testing::CommandRoad;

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

}  // namespace
