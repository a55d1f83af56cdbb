// The quote commands end to end against the fake data services.

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "fakes/http_fake.hpp"
#include "fakes/tdx_fake_server.hpp"
#include "market_core/state.hpp"
#include "quotes/quote_commands.hpp"
#include "quotes/quote_log.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using tavelund::fakes::HttpFake;
using tavelund::fakes::RouteOverride;
using tavelund::fakes::TdxFakeServer;

namespace {

// Calls the quote commands with JSON arguments while local fake servers stand in for the HTTP data
// services and for TDX, so request building, parsing, fallback and time limits run together. The
// fixture puts the fakes' addresses into the settings before the state is made. A test then
// overrides a named route or the TDX mode, calls a command, and checks the outcome, the requests
// the fake received and the log. The outcome value is an array of quotes when ok is true and an
// error text when it is false.
json ashare(const std::string& market, const std::string& symbol) {
  return {{"market", market},
          {"symbol", symbol},
          {"instrumentType", "stock"},
          {"currency", "CNY"},
          {"providerIds", {{"eastmoney", (market == "sh" ? "1." : "0.") + symbol}}}};
}

// Carries an Eastmoney id and no Tencent id.
json us_asset(const std::string& symbol) {
  return {{"market", "us"},
          {"symbol", symbol},
          {"instrumentType", "stock"},
          {"currency", "USD"},
          {"providerIds", {{"eastmoney", "105." + symbol}}}};
}

json hk_asset(const std::string& symbol) {
  return {{"market", "hk"},
          {"symbol", symbol},
          {"instrumentType", "stock"},
          {"currency", "HKD"},
          {"providerIds", {{"eastmoney", "116." + symbol}}}};
}

RouteOverride with_status(int status) {
  RouteOverride o;
  o.status = status;
  return o;
}

RouteOverride with_body(std::string body) {
  RouteOverride o;
  o.body = std::move(body);
  return o;
}

// The headers still arrive and the body is then held back, so the provider's time limit has to
// cover reading the body as well as connecting.
RouteOverride stalled_for(std::chrono::milliseconds ms) {
  RouteOverride o;
  o.stall_after_headers = ms;
  return o;
}

// Breaks the connection itself, so the client gets a transport error and no HTTP status.
RouteOverride reset_connection() {
  RouteOverride o;
  o.drop = tavelund::fakes::Drop::Reset;
  return o;
}

class QuoteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = fake_.settings();
    // Must be set before make_market_state, which takes the settings as its argument.
    settings.values["stock.tdx.server"] = tdx_.address();
    state_ = market::make_market_state(settings);
    log_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_stream_);
    quotes::quote_logger()->sinks().push_back(log_);
  }
  void TearDown() override {
    auto& sinks = quotes::quote_logger()->sinks();
    // Takes this test's sink off the logger, because log_stream_ is about to be destroyed.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_), sinks.end());
    tdx_.stop();
  }

  // A list of its own type: a one-element brace list of JSON is an array
  // with one compiler and a copy of the element with another.
  framework::CommandOutcome assets(std::vector<json> list, json source = nullptr) {
    json args = {{"assets", json(std::move(list))}};
    // With no source given the key is left out altogether, so the command sees a missing source
    // and not a null one.
    if (!source.is_null()) args["source"] = source;
    return quotes::fetch_asset_quotes_command(*state_, args);
  }
  // Covers the routes for 600519 alone. A request for two codes uses the "pair" routes and would
  // not be affected.
  void fail_all(int status) {
    for (const char* r : {"quotes.eastmoney.600519", "quotes.tencent.600519", "quotes.sina.600519"}) {
      fake_.set_override(r, with_status(status));
    }
  }

  // Members are destroyed in reverse order, so the fakes, declared first, outlive the fixture's
  // hold on the state that talks to them, and log_stream_ outlives log_.
  HttpFake fake_;
  TdxFakeServer tdx_;
  std::shared_ptr<market::MarketState> state_;
  std::ostringstream log_stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_;
};

// Relies on ordered_json iterating in insertion order, so the result shows the order in which the
// fields are written out.
std::vector<std::string> keys_of(const nlohmann::ordered_json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

}  // namespace

TEST_F(QuoteCommands, EastmoneyPairComesBackInRequestOrder) {
  // Asks for sz before sh and spells the source with spaces and capitals, so one call checks
  // ordering and name clean-up through the whole command.
  auto out = assets({ashare("sz", "000001"), ashare("sh", "600519")}, " EastMoney ");
  ASSERT_TRUE(out.ok) << out.value.dump();
  ASSERT_EQ(out.value.size(), 2u);
  const auto& first = out.value[0];
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"market", "code", "name", "price", "changePercent",
                                                       "changeAmount", "prevClose", "open", "high", "low", "volume",
                                                       "amount", "turnoverRate", "quoteTime", "source"}));
  EXPECT_EQ(first["market"], "sz");
  EXPECT_EQ(first["code"], "000001");
  EXPECT_EQ(first["name"], "平安银行");
  EXPECT_EQ(first["volume"], 112345600.0);  // hands to shares
  // Eastmoney times are passed on as epoch seconds in text form, unlike Tencent and Sina, which
  // give a date and time with an offset.
  EXPECT_EQ(first["quoteTime"], "1704439800");
  EXPECT_EQ(first["source"], "eastmoney-native");
  EXPECT_EQ(out.value[1]["code"], "600519");

  const auto hits = fake_.hits_for("quotes.eastmoney.pair");
  // Both codes must travel in a single request, not one request per code.
  ASSERT_EQ(hits.size(), 1u);
  // %2C is the encoded comma between the ids. The number before the dot is the market: 0 for sz
  // and 1 for sh.
  EXPECT_NE(hits[0].query.find("secids=0.000001%2C1.600519"), std::string::npos) << hits[0].query;
  // rfind with position 0 matches at the start alone, so this checks the prefix and with it the
  // parameter order.
  EXPECT_EQ(hits[0].query.rfind("fltt=2&invt=2&secids=", 0), 0u) << hits[0].query;
  EXPECT_EQ(hits[0].header("Referer"), fake_.base_url());
  EXPECT_NE(log_stream_.str().find("quote fetch completed source=eastmoney input_count=2 request_count=2 result_count=2"),
            std::string::npos);
}

TEST_F(QuoteCommands, AutoFallsBackToGbkTencentWhenEastmoneyFails) {
  fake_.set_override("quotes.eastmoney.600519", with_status(500));
  // No source is passed, so this also covers the default chain.
  auto out = assets({ashare("sh", "600519")});
  ASSERT_TRUE(out.ok) << out.value.dump();
  ASSERT_EQ(out.value.size(), 1u);
  EXPECT_EQ(out.value[0]["name"], "贵州茅台");
  EXPECT_EQ(out.value[0]["source"], "tencent-native");
  // This form of time, together with the source, shows that the quote was built from Tencent's
  // reply and not from Eastmoney's.
  EXPECT_EQ(out.value[0]["quoteTime"], "2024-01-05T15:00:03+08:00");
  EXPECT_EQ(out.value[0]["volume"], 2345600.0);
  EXPECT_EQ(out.value[0]["turnoverRate"], 0.19);
  // Tencent answered the one code that was open, so the chain has no reason to go on to Sina.
  EXPECT_TRUE(fake_.hits_for("quotes.sina.600519").empty());
  EXPECT_NE(log_stream_.str().find("source=auto input_count=1 request_count=1 result_count=1"), std::string::npos);
  EXPECT_NE(log_stream_.str().find("fallback=true"), std::string::npos);
}

TEST_F(QuoteCommands, AutoChainFailureJoinsEveryProvider) {
  fail_all(500);
  auto out = assets({ashare("sh", "600519")}, "auto");
  ASSERT_FALSE(out.ok);
  const std::string text = out.value.get<std::string>();
  // The first provider is checked as a prefix and the later ones by searching, because the wording
  // after each provider's own prefix is not fixed by this test.
  EXPECT_EQ(text.rfind("自动行情获取失败: 东财: 东财行情请求失败: ", 0), 0u) << text;
  EXPECT_NE(text.find("; 腾讯: 腾讯行情请求失败: "), std::string::npos) << text;
  EXPECT_NE(text.find("; 新浪: 新浪行情请求失败: "), std::string::npos) << text;
  EXPECT_NE(log_stream_.str().find("quote fetch failed source=auto input_count=1"), std::string::npos);
}

TEST_F(QuoteCommands, GarbageAndStalledProvidersGiveTheirTexts) {
  // The status stays a success and the body is not JSON, so the failure has to come from parsing
  // and carry the parse text, not the request text.
  fake_.set_override("quotes.eastmoney.600519", with_body("<html>oops</html>"));
  auto garbage = assets({ashare("sh", "600519")}, "eastmoney");
  ASSERT_FALSE(garbage.ok);
  EXPECT_EQ(garbage.value.get<std::string>().rfind("东财行情响应解析失败: ", 0), 0u) << garbage.value.dump();

  // 3000 ms is well past the 1200 ms limit, so the limit ends the wait and not the fake.
  fake_.set_override("quotes.sina.600519", stalled_for(3000ms));
  auto stalled = assets({ashare("sh", "600519")}, "sina");
  ASSERT_FALSE(stalled.ok);
  EXPECT_NE(stalled.value.get<std::string>().find("新浪行情请求超过1200ms"), std::string::npos)
      << stalled.value.dump();

  fake_.set_override("quotes.tencent.600519", reset_connection());
  // The test checks the start of the text only, since what follows the prefix depends on the
  // transport error.
  auto reset = assets({ashare("sh", "600519")}, "tencent");
  ASSERT_FALSE(reset.ok);
  EXPECT_EQ(reset.value.get<std::string>().rfind("腾讯行情请求失败: ", 0), 0u) << reset.value.dump();
}

TEST_F(QuoteCommands, YahooAsksOncePerUsCodeAndRefusesOtherMarkets) {
  auto out = assets({us_asset("MSFT"), us_asset("AAPL")}, "yahoo");
  ASSERT_TRUE(out.ok) << out.value.dump();
  ASSERT_EQ(out.value.size(), 2u);
  EXPECT_EQ(out.value[0]["code"], "MSFT");
  EXPECT_EQ(out.value[1]["name"], "Apple Inc.");
  // Yahoo quotes carry an amount of 0.
  EXPECT_EQ(out.value[1]["amount"], 0.0);
  EXPECT_EQ(fake_.hits_for("quotes.yahoo.AAPL").size(), 1u);
  EXPECT_EQ(fake_.hits_for("quotes.yahoo.MSFT").size(), 1u);

  // Clears the two successful requests above, so the empty check below speaks for the mixed call
  // alone.
  fake_.clear_hits();
  // One code outside the US refuses the whole batch, AAPL included, and does so before anything is
  // sent.
  auto mixed = assets({us_asset("AAPL"), hk_asset("00700")}, "yahoo");
  ASSERT_FALSE(mixed.ok);
  EXPECT_EQ(mixed.value, "Yahoo行情仅支持美股");
  EXPECT_TRUE(fake_.hits().empty());

  // One code failing: the other still answers.
  fake_.set_override("quotes.yahoo.MSFT", with_status(404));
  auto partial = assets({us_asset("MSFT"), us_asset("AAPL")}, "yahoo");
  // The codes are fetched separately, so a 404 for MSFT costs that quote and not the call. The
  // result is simply shorter, and a caller has to match quotes by code and not by position.
  ASSERT_TRUE(partial.ok);
  ASSERT_EQ(partial.value.size(), 1u);
  EXPECT_EQ(partial.value[0]["code"], "AAPL");
}

TEST_F(QuoteCommands, StalledTdxIsAnsweredFromSinaWithinTheLimit) {
  tdx_.set_mode(TdxFakeServer::Mode::StallOnQuotes);
  // The second round checks that a call left waiting on the stalled server does not block or slow
  // down the next one.
  for (int call = 0; call < 2; ++call) {
    const auto started = std::chrono::steady_clock::now();
    auto out = assets({ashare("sh", "600519"), ashare("sz", "000001")}, "tdx");
    // A steady clock is used, so a change of the system time cannot distort the measurement.
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(out.ok) << out.value.dump();
    ASSERT_EQ(out.value.size(), 2u);
    EXPECT_EQ(out.value[0]["source"], "sina-native");
    EXPECT_EQ(out.value[1]["name"], "平安银行");
    EXPECT_EQ(out.value[0]["volume"], 2345600.0);  // Sina counts shares already
    // Twice the TDX limit, for a loaded machine: without the limit the call
    // would wait on the stalled server for good.
    EXPECT_LT(took, 2400ms) << "call " << call;
  }
  // One Sina request per round, each for both codes, shows that the fallback took the whole batch.
  EXPECT_EQ(fake_.hits_for("quotes.sina.pair").size(), 2u);
  EXPECT_NE(log_stream_.str().find("TDX quote fetch failed source=tdx fallback=sina error=TDX行情请求超过1200ms"),
            std::string::npos);
}

TEST_F(QuoteCommands, RefusalsComeBeforeAnyRequest) {
  struct Case {
    json args;
    std::string error;
  };
  // Covers a repeated security, a market in capitals (which is not lower-cased for structured
  // assets, unlike source names), an unknown source, and an empty source. The last one has no
  // assets either, so the source is checked even when there is nothing to fetch.
  const std::vector<Case> cases = {
      {{{"assets", {ashare("sh", "600519"), ashare("sh", "600519")}}}, "重复的结构化证券身份: sh:600519"},
      {{{"assets", {ashare("SH", "600519")}}}, "无效的结构化证券身份: market=SH symbol=600519"},
      {{{"assets", {ashare("sh", "600519")}}, {"source", "tdx2"}}, "不支持的行情源: tdx2"},
      {{{"assets", json::array()}, {"source", ""}}, "不支持的行情源: "},
  };
  for (const auto& c : cases) {
    auto out = quotes::fetch_asset_quotes_command(*state_, c.args);
    ASSERT_FALSE(out.ok) << c.args.dump();
    EXPECT_EQ(out.value, c.error);
  }
  // Checked after the loop, so it covers all the refused cases together.
  EXPECT_TRUE(fake_.hits().empty());

  // The same empty list without a source key succeeds with an empty array: it was the empty source
  // text that caused the refusal above.
  auto empty = quotes::fetch_asset_quotes_command(*state_, {{"assets", json::array()}});
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value, nlohmann::ordered_json::array());
}

TEST_F(QuoteCommands, PlainCodesAreNormalisedAndInvalidOnesDropped) {
  // Neither text is accepted as a plain code, and dropping both leaves an empty success instead of
  // an error. The log still counts them: input_count=2, request_count=0.
  auto none = quotes::fetch_quotes_command(*state_, {{"codes", {"abc", "hk00700"}}});
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.value.empty());
  EXPECT_NE(log_stream_.str().find("input_count=2 request_count=0 result_count=0"), std::string::npos);

  // The suffix, prefix and bare forms are all accepted. sh600519 and 600519 name the same
  // security, so three inputs give two quotes, in order of first appearance.
  auto out = quotes::fetch_quotes_command(*state_, {{"codes", {"000001.SZ", "sh600519", "600519"}},
                                                   {"source", "eastmoney"}});
  ASSERT_TRUE(out.ok) << out.value.dump();
  ASSERT_EQ(out.value.size(), 2u);
  EXPECT_EQ(out.value[0]["code"], "000001");
  EXPECT_EQ(out.value[1]["code"], "600519");
}
