/*
 * Checks the shared market state from its parts up to the whole: how errors are written, how the
 * bounded map evicts, and what a freshly built state holds. Each test makes its own objects, so
 * the order of tests does not matter. Within the eviction tests the order of calls is the point,
 * since each put or get changes which key goes next.
 */
#include <gtest/gtest.h>

#include "market_core/cache.hpp"
#include "market_core/errors.hpp"
#include "market_core/state.hpp"

namespace {

using market::MarketError;

TEST(MarketErrorJson, CodeFirstAndMessageOnlyWhereCarried) {
  struct Case {
    MarketError error;
    const char* wire;
    const char* text;
  };
  const Case cases[] = {
      {MarketError::source_timeout("东财请求超时"), R"({"code":"SOURCE_TIMEOUT","message":"东财请求超时"})",
       "source timeout: 东财请求超时"},
      {MarketError::source_empty(), R"({"code":"SOURCE_EMPTY"})", "source empty"},
      {MarketError::source_rate_limited(), R"({"code":"SOURCE_RATE_LIMITED"})", "rate limited"},
      {MarketError::source_schema_changed("x"), R"({"code":"SOURCE_SCHEMA_CHANGED","message":"x"})",
       "schema changed: x"},
      {MarketError::source_unavailable("y"), R"({"code":"SOURCE_UNAVAILABLE","message":"y"})",
       "source unavailable: y"},
      {MarketError::network_error("新浪财报请求失败"), R"({"code":"NETWORK_ERROR","message":"新浪财报请求失败"})",
       "network error: 新浪财报请求失败"},
      {MarketError::network_error(""), R"({"code":"NETWORK_ERROR","message":""})", "network error: "},
  };
  // Both forms are compared as whole strings, so the order of the keys counts. An empty message is
  // still written as a key, while an error that carries none has no message key at all.
  for (const auto& c : cases) {
    EXPECT_EQ(nlohmann::ordered_json(c.error).dump(), c.wire);
    EXPECT_EQ(market::to_text(c.error), c.text);
  }
}

TEST(LruMap, EvictsTheLeastRecentlyUsedOnOverflow) {
  market::LruMap<std::string, int> map(3);
  map.put("a", 1);
  map.put("b", 2);
  map.put("c", 3);
  ASSERT_NE(map.get("a"), nullptr);  // a becomes the most recent
  map.put("d", 4);                   // evicts b
  EXPECT_EQ(map.peek("b"), nullptr);
  // A peek does not count as use. If it did, a would become newer than d here, and the later put
  // of e would evict d instead of a.
  EXPECT_EQ(*map.peek("a"), 1);
  map.put("c", 30);  // replacing keeps the size
  EXPECT_EQ(map.size(), 3u);
  map.put("e", 5);  // evicts a: c was refreshed by the replacement
  EXPECT_EQ(map.peek("a"), nullptr);
  EXPECT_EQ(*map.peek("c"), 30);
  EXPECT_TRUE(map.erase("c"));
  EXPECT_FALSE(map.erase("c"));
}

TEST(MarketState, BuildsClientsCachesAndPermits) {
  const auto state = market::make_market_state(app_config::Settings{});
  ASSERT_TRUE(state);
  EXPECT_EQ(market::kUserAgent.size(), 138u);
  EXPECT_TRUE(market::kUserAgent.ends_with(" tavelund-desktop/0.1"));
  EXPECT_EQ(state->general_client.options().user_agent, market::kUserAgent);
  EXPECT_EQ(state->quote_client.options().user_agent, market::kUserAgent);
  EXPECT_EQ(state->quote_client.options().connect_timeout, std::chrono::milliseconds(800));
  EXPECT_FALSE(state->general_client.options().connect_timeout);
  EXPECT_EQ(state->general_client.options().tcp_keepalive, std::chrono::seconds(15));
  EXPECT_EQ(state->quote_client.options().tcp_keepalive, std::chrono::seconds(30));
  // Empty until a first request start is recorded, so a new state has no earlier start to space
  // from.
  EXPECT_FALSE(state->last_request_at);

  // The 257th distinct search key evicts the least recently looked-up one.
  const auto t = state->now();
  for (int i = 0; i < 256; ++i) state->search_cache.put("q" + std::to_string(i), i, t);
  // This read is what saves q0. The 256 keys q0 to q255 fill the cache, and q0 moving to the
  // newest place leaves q1 as the oldest when q256 comes in.
  ASSERT_TRUE(state->search_cache.get("q0"));
  state->search_cache.put("q256", 256, t);
  EXPECT_EQ(state->search_cache.size(), 256u);
  EXPECT_TRUE(state->search_cache.get("q0"));
  EXPECT_FALSE(state->search_cache.get("q1"));

  // The 65th distinct report key evicts the least recently used report.
  for (int i = 0; i <= 64; ++i) state->financial_report_cache.put("r" + std::to_string(i), i, t);
  // No report was read between the puts, so age follows insertion: r0 to r63 fill 64 places and
  // r64 pushes out r0.
  EXPECT_FALSE(state->financial_report_cache.get("r0"));
  EXPECT_EQ(state->etf_fundamentals_cache.capacity(), 64u);

  // Two permits, no third.
  ASSERT_TRUE(state->low_frequency_permits.try_acquire());
  ASSERT_TRUE(state->low_frequency_permits.try_acquire());
  EXPECT_FALSE(state->low_frequency_permits.try_acquire());
  // Returns the two permits taken above; the failed third try took none.
  state->low_frequency_permits.release(2);
}

TEST(MarketState, UnreadableCaFileStopsStartUpNamingTheClient) {
  app_config::Settings settings;
  settings.values["tls.ca_file"] = "/nonexistent/ca.pem";
  try {
    market::make_market_state(settings);
    // FAIL records the failure and returns without throwing, so the catch below sees only what the
    // construction threw.
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("general client"), std::string::npos) << e.what();
  }
}

}  // namespace
