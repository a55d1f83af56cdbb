// "search_stocks" against the fake suggestion service (tests/fakes/routes/search.json).

#include <gtest/gtest.h>

#include "fakes/http_fake.hpp"
#include "search/search_commands.hpp"

namespace market {
namespace {

using nlohmann::json;
using tavelund::fakes::HttpFake;
using namespace std::chrono_literals;

// An attempt limit of the tests' own, for those whose point is not the
// product's 800 ms: a loaded machine may take longer to move 4 MiB.
constexpr auto kPatient = 60s;

// Runs the command over HTTP against a local fake. The fake is declared first because state takes
// its settings from it, and it is destroyed last. Each test gets a fresh state, so no cached
// answer carries over from another test.
struct SearchAgainstFake : ::testing::Test {
  HttpFake fake;
  MarketState state{fake.settings()};

  // Takes the whole command path with the product's own attempt limit, which the time-out test
  // relies on.
  framework::CommandOutcome search(json args) { return search_stocks_command(state, {{"args", std::move(args)}}); }
  // The command's rules with each attempt given kPatient.
  framework::CommandOutcome patient_search(json args) {
    // Reading the arguments is repeated here because only search_stocks accepts a source with
    // another limit.
    const auto parsed = read_search_args({{"args", std::move(args)}});
    if (!parsed) return framework::CommandOutcome::rejected(parsed.error());
    return search_stocks(state, *parsed, eastmoney_search_source(state, kPatient));
  }
};

TEST_F(SearchAgainstFake, ClassifiesTheSuggestions) {
  const auto out = search({{"q", " 茅台 "}, {"limit", 20}, {"traceId", "trace-7"}});
  ASSERT_TRUE(out.ok) << out.value;
  std::vector<std::string> keys;
  for (const auto& c : out.value) keys.push_back(c["market"].get<std::string>() + ":" + c["code"].get<std::string>());
  // The order is part of the check: candidates of different markets stay mixed and are not
  // grouped.
  EXPECT_EQ(keys, (std::vector<std::string>{"sh:600519", "bj:830799", "sh:510300", "hk:00700", "us:AAPL", "us:QQQ"}));
  EXPECT_EQ(out.value[5].dump(),
            R"({"code":"QQQ","name":"纳指100ETF","market":"us","symbol":"QQQ","instrumentType":"etf","venue":"NASDAQ",)"
            R"("currency":"USD","providerIds":{"eastmoney":"105.QQQ","tencent":{"quote":"QQQ.OQ","kline":"usQQQ.OQ"},)"
            R"("sina":"gb_qqq"},"pinyin":"NZ100ETF","initials":null})");
  const auto hits = fake.hits_for("search.eastmoney.maotai");
  // A non-empty answer needs no second attempt.
  ASSERT_EQ(hits.size(), 1u);
  // The query goes out trimmed and percent-encoded as UTF-8, three bytes for each of the two
  // characters, and the limit travels as count.
  EXPECT_EQ(hits[0].query, "input=%E8%8C%85%E5%8F%B0&type=14&count=20");
  EXPECT_EQ(hits[0].header("Referer"), fake.base_url());
}

TEST_F(SearchAgainstFake, QueryNeverReachesStandardError) {
  ::testing::internal::CaptureStderr();
  const auto out = search({{"q", "600519"}});
  // The second search is made to fail so that the error lines are captured along with those of a
  // success.
  fake.set_override("search.eastmoney.maotai", {.status = 503});
  search({{"q", "茅台"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value.size(), 1u);
  EXPECT_NE(err.find("q_hash=1495c63f853a825b"), std::string::npos) << err;
  EXPECT_EQ(err.find("600519"), std::string::npos) << err;
  EXPECT_EQ(err.find("茅台"), std::string::npos) << err;
  // The encoded form of 茅: a message that quoted the request URL would give the query away in this
  // spelling.
  EXPECT_EQ(err.find("%E8%8C%85"), std::string::npos) << err;
}

TEST_F(SearchAgainstFake, OverLongQueryIsRefusedWithoutARequest) {
  const auto out = search({{"q", std::string(33, 'a')}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value.dump(), R"({"code":"SOURCE_UNAVAILABLE","message":"invalid query length: 33"})");
  EXPECT_TRUE(fake.hits().empty());
}

TEST_F(SearchAgainstFake, FailuresMapToMarketErrorsAfterTwoAttempts) {
  auto out = patient_search({{"q", "schema"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value["code"], "SOURCE_SCHEMA_CHANGED");
  EXPECT_EQ(out.value["message"].get<std::string>().find("eastmoney: "), 0u);
  // A reply that cannot be read is tried again like any other failure, hence two hits.
  EXPECT_EQ(fake.hits_for("search.eastmoney.schema_changed").size(), 2u);

  // The route's normal answer is replaced by a bare status, and the phrase in the message is the
  // standard one for 503.
  fake.set_override("search.eastmoney.600519", {.status = 503});
  out = patient_search({{"q", "600519"}});
  EXPECT_EQ(out.value.dump(), R"({"code":"SOURCE_UNAVAILABLE","message":"eastmoney status=503 Service Unavailable"})");

  // A valid 27-byte reply followed by 4194304 blanks. JSON allows trailing blanks, so the size is
  // the only thing to refuse, and it is reported as a schema change.
  fake.add_route({.name = "search.test.big",
                  .service = "search",
                  .path = "/eastmoney/searchapi/api/suggest/get",
                  .query = {{"input", "big"}},
                  .headers = {{"Content-Type", "application/json"}},
                  .body = "{\"QuotationCodeTable\":null}" + std::string(4 * 1024 * 1024, ' ')});
  out = patient_search({{"q", "big"}});
  EXPECT_EQ(out.value["code"], "SOURCE_SCHEMA_CHANGED");
  EXPECT_NE(out.value["message"].get<std::string>().find("larger than 4194304 bytes"), std::string::npos);
}

TEST_F(SearchAgainstFake, RedirectIsRefusedWithItsBodyUnread) {
  // The body would be a good empty answer if it were read, and Location is not followed: the
  // status alone decides the error.
  fake.add_route({.name = "search.test.moved",
                  .service = "search",
                  .path = "/eastmoney/searchapi/api/suggest/get",
                  .query = {{"input", "moved"}},
                  .status = 302,
                  .headers = {{"Location", "/elsewhere"}, {"Content-Type", "application/json"}},
                  .body = "{\"QuotationCodeTable\":null}"});
  // The head promises a body that never comes (the stall outlasts the
  // attempt's limit): a client that waited for it would answer with a
  // time-out, so only a refusal on the head alone gives the status.
  fake.set_override("search.test.moved", {.stall_after_headers = 2 * kPatient});
  const auto out = patient_search({{"q", "moved"}});
  EXPECT_EQ(out.value.dump(), R"({"code":"SOURCE_UNAVAILABLE","message":"eastmoney status=302 Found"})");
}

TEST_F(SearchAgainstFake, NullTableAnswersEmptyAfterTwoAttemptsAndIsCached) {
  EXPECT_EQ(search({{"q", "nothing"}}).value, nlohmann::ordered_json::array());
  EXPECT_EQ(search({{"q", "nothing"}}).value, nlohmann::ordered_json::array());
  // Both hits come from the first search; without the cache there would be four.
  EXPECT_EQ(fake.hits_for("search.eastmoney.null_table").size(), 2u);
}

TEST_F(SearchAgainstFake, TwoTimeOutsRejectAsSourceTimeout) {
  // 1500 ms is beyond the product's 800 ms limit, so each attempt gives up before the headers
  // arrive. The test has to use search, since patient_search would wait long enough to get the
  // answer.
  fake.set_override("search.eastmoney.600519", {.delay_before_headers = std::chrono::milliseconds(1500)});
  const auto out = search({{"q", "600519"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value["code"], "SOURCE_TIMEOUT");
  EXPECT_EQ(out.value["message"].get<std::string>().find("eastmoney: "), 0u) << out.value;
}

}  // namespace
}  // namespace market
