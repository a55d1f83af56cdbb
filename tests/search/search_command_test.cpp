/*
 * Drives the search command with a scripted source and a clock the tests move by hand, so retries,
 * caching, limits and logging are checked without a network or real waiting. Each search reads its
 * JSON arguments with read_search_args, then runs search_stocks, which asks the source at most
 * twice per search in these cases. The recorded calls show whether an answer came from the source
 * or from the cache.
 */
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include "search/search_commands.hpp"
#include "search/search_query.hpp"

namespace market {
namespace {

using nlohmann::json;

struct SearchHarness : ::testing::Test {
  // Declared before state, which is built from it; members are initialised in this order.
  app_config::Settings settings;
  MarketState state{settings};
  MonotonicClock::time_point clock = MonotonicClock::time_point{} + std::chrono::hours(1);
  struct Call {
    std::string query;
    std::uint32_t limit;
  };
  std::vector<Call> calls;
  std::vector<SearchOutcome> answers;  // one per attempt, in order; then empty lists

  // The state reads time through this hook, so adding to clock ages its cache entries at once.
  void SetUp() override { state.now = [this] { return clock; }; }

  SearchSource source() {
    return [this](const std::string& q, std::uint32_t limit, const std::optional<std::vector<std::string>>&) {
      calls.push_back({q, limit});
      // The call was recorded just above, so call n takes answers[n - 1]. Clearing calls therefore
      // restarts the script from its first answer. Past the end comes an outcome with no error and
      // no candidates, which counts as an empty answer.
      if (calls.size() <= answers.size()) return answers[calls.size() - 1];
      return SearchOutcome{};
    };
  }

  framework::CommandOutcome search(const json& args) {
    const auto parsed = read_search_args(args);
    EXPECT_TRUE(parsed) << parsed.error();
    return search_stocks(state, *parsed, source());
  }
};

StockCandidate candidate(const std::string& code) {
  StockCandidate c;
  c.code = code;
  c.name = "名";
  c.asset.market = "sh";
  c.asset.symbol = code;
  c.asset.instrument_type = "stock";
  c.asset.currency = "CNY";
  c.asset.provider_ids.eastmoney = "1." + code;
  return c;
}

SearchOutcome found(std::initializer_list<const char*> codes) {
  SearchOutcome o;
  for (const char* c : codes) o.candidates.push_back(candidate(c));
  return o;
}

SearchOutcome failed(MarketError e) { return SearchOutcome{{}, std::move(e)}; }

TEST_F(SearchHarness, BlankQueryAnswersEmptyWithoutARequest) {
  // U+3000 is the ideographic space, so trimming has to know Unicode blanks and not only ASCII
  // ones.
  const auto out = search({{"args", {{"q", " \u3000\t"}}}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, nlohmann::ordered_json::array());
  EXPECT_TRUE(calls.empty());
}

TEST_F(SearchHarness, QueryLengthCountsScalarValuesAfterTrimming) {
  std::string q32;
  for (int i = 0; i < 32; ++i) q32 += "茅";
  // 34 characters with the two blanks, 32 without, and 96 bytes in UTF-8: only a count of scalar
  // values after trimming lets this through.
  EXPECT_TRUE(search({{"args", {{"q", " " + q32 + " "}}}}).ok);
  ASSERT_EQ(calls.size(), 2u);  // two attempts for an empty answer
  calls.clear();
  const auto out = search({{"args", {{"q", q32 + "台"}}}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value.dump(), R"({"code":"SOURCE_UNAVAILABLE","message":"invalid query length: 33"})");
  EXPECT_TRUE(calls.empty());
}

TEST_F(SearchHarness, LimitIsClampedBeforeTheRequest) {
  // One non-empty answer per search, so none needs a second attempt and calls[i] belongs to the
  // search at the same place. The queries differ to keep the cache out of the way.
  answers = {found({"600519"}), found({"600519"}), found({"600519"})};
  search({{"args", {{"q", "a"}, {"limit", 0}}}});
  search({{"args", {{"q", "b"}, {"limit", 50}}}});
  search({{"args", {{"q", "c"}}}});
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].limit, 1u);
  EXPECT_EQ(calls[1].limit, 20u);
  EXPECT_EQ(calls[2].limit, 10u);
  EXPECT_EQ(calls[0].query, "a");
}

TEST_F(SearchHarness, CacheIgnoresMarketOrderAndLastsSixtySeconds) {
  // The second answer has two codes, so a fresh fetch can be told from the cached one.
  answers = {found({"600519"}), found({"600519", "000001"})};
  const auto first = search({{"args", {{"q", "600519"}, {"markets", {"sz", "sh"}}}}});
  // An entry aged exactly 60 seconds still serves; one second more and the source is asked again.
  clock += std::chrono::seconds(60);
  const auto second = search({{"args", {{"q", " 600519 "}, {"markets", {"sh", "sz"}}}}});
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(first.value, second.value);
  clock += std::chrono::seconds(1);
  const auto third = search({{"args", {{"q", "600519"}, {"markets", {"sh", "sz"}}}}});
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(third.value.size(), 2u);
}

TEST_F(SearchHarness, SecondAttemptAfterAFailureOrAnEmptyAnswer) {
  answers = {failed(MarketError::source_timeout("eastmoney: timed out")), found({"600519"})};
  auto out = search({{"args", {{"q", "茅台"}}}});
  EXPECT_TRUE(out.ok);
  ASSERT_EQ(out.value.size(), 1u);
  EXPECT_EQ(out.value[0]["code"], "600519");

  calls.clear();
  // An empty list without an error is retried just like a failure.
  answers = {SearchOutcome{}, found({"000001"})};
  out = search({{"args", {{"q", "平安"}}}});
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(out.value[0]["code"], "000001");
}

TEST_F(SearchHarness, TwoFailuresRejectWithTheSecondAndAreNotCached) {
  answers = {failed(MarketError::network_error("refused")),
             failed(MarketError::source_timeout("eastmoney: Operation timed out"))};
  auto out = search({{"args", {{"q", "茅台"}}}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value.dump(), R"({"code":"SOURCE_TIMEOUT","message":"eastmoney: Operation timed out"})");
  // The script has run out, so this search gets two empty answers: 2 + 2 = 4 calls. A cached
  // failure would have left the count at 2.
  search({{"args", {{"q", "茅台"}}}});
  EXPECT_EQ(calls.size(), 4u);
}

TEST_F(SearchHarness, AnEmptyAnswerAfterTwoAttemptsIsCached) {
  EXPECT_EQ(search({{"args", {{"q", "无"}}}}).value, nlohmann::ordered_json::array());
  EXPECT_EQ(search({{"args", {{"q", "无"}}}}).value, nlohmann::ordered_json::array());
  // Both calls belong to the first search; the second one is served the stored empty list.
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(SearchHarness, LogsCarryTheHashNeverTheQuery) {
  // Debug level brings the quieter lines into the capture, so the check for the query covers them
  // too. The logger outlives the test, so the level is set back to info afterwards.
  search_logger()->set_level(spdlog::level::debug);
  answers = {failed(MarketError::network_error("refused")), found({"600519"})};
  ::testing::internal::CaptureStderr();
  search({{"args", {{"q", "贵州茅台ZZQ"}, {"traceId", "t-1"}}}});
  // The trace id is left out here and the stored answer still serves, so it is no part of the
  // cache key.
  search({{"args", {{"q", "贵州茅台ZZQ"}}}});  // cache hit
  const std::string err = ::testing::internal::GetCapturedStderr();
  search_logger()->set_level(spdlog::level::info);
  EXPECT_EQ(err.find("贵州茅台"), std::string::npos) << err;
  EXPECT_EQ(err.find("ZZQ"), std::string::npos) << err;
  const std::string hash = hash_query("贵州茅台ZZQ");
  EXPECT_NE(err.find("search failed trace_id=t-1 q_hash=" + hash + " limit=10 attempt=1 source=eastmoney "
                     "error=network error: refused"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("search succeeded trace_id=t-1 q_hash=" + hash + " limit=10 attempt=2"), std::string::npos);
  EXPECT_NE(err.find("search cache hit trace_id=none q_hash=" + hash + " limit=10 cache=hit"), std::string::npos);
}

TEST(SearchArgsReading, ObjectArrayAndRefusals) {
  auto a = read_search_args({{"args", {{"q", "x"}, {"limit", 5}, {"markets", {"sh"}}, {"traceId", "t"}}}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->limit, 5u);
  EXPECT_EQ(a->markets, (std::vector<std::string>{"sh"}));
  EXPECT_EQ(a->trace_id, "t");
  // Arguments may also come as an array in field order: q, limit, markets, traceId. A null there
  // means the value is absent.
  auto b = read_search_args({{"args", {"y", nullptr, nullptr, "t2"}}});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->q, "y");
  EXPECT_FALSE(b->limit);
  EXPECT_EQ(read_search_args({{"args", {{"limit", 5}}}}).error(),
            "invalid args `args` for command `search_stocks`: missing field `q`");
  EXPECT_FALSE(read_search_args({{"args", {{"q", 5}}}}));
  // A negative limit is refused while reading, whereas 0 gets as far as the clamp and becomes 1.
  EXPECT_FALSE(read_search_args({{"args", {{"q", "x"}, {"limit", -1}}}}));
  EXPECT_FALSE(read_search_args({{"args", {{"q", "x"}, {"markets", {1}}}}}));
  // The array form carries all four values.
  EXPECT_EQ(read_search_args({{"args", {"y"}}}).error(),
            "invalid args `args` for command `search_stocks`: invalid length 1, expected struct SearchArgs with 4 elements");
  // This array is both too short and of the wrong type. Elements are read in order, so the bad
  // first one is reported before the length.
  EXPECT_EQ(read_search_args({{"args", {7}}}).error(),
            "invalid args `args` for command `search_stocks`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(read_search_args({{"args", {"y", nullptr, nullptr, nullptr, nullptr}}}).error(),
            "invalid args `args` for command `search_stocks`: invalid length 5, expected fewer elements in array");
}

}  // namespace
}  // namespace market
