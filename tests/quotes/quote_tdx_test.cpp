// The TDX source against the TCP fake: record mapping, the one-permit gate
// with its wait limit, and hostile servers.

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "app_config/settings.hpp"
#include "fakes/tdx_fake_server.hpp"
#include "market_core/state.hpp"
#include "market_core/security_identity.hpp"
#include "quotes/quote_fetch.hpp"
#include "quotes/quote_log.hpp"
#include "quotes/sources/tdx_quote.hpp"

using namespace quotes;
using namespace std::chrono_literals;
using tavelund::fakes::TdxFakeRecord;
using tavelund::fakes::TdxFakeServer;

namespace {

// Prices are whole hundredths, and close_diff is added to price to give the previous close: 1850
// with -25 means 18.50 now and 18.25 before.
TdxFakeRecord record(std::uint8_t market, std::string code, std::int64_t price, std::int64_t close_diff) {
  TdxFakeRecord r;
  r.market = market;
  r.code = std::move(code);
  r.price = price;
  r.last_close = close_diff;
  r.open = 5;
  r.high = 20;
  r.low = -30;
  r.volume = 4321;
  // A whole multiple of 64, the spacing of floats at this size, so it widens to double without
  // rounding and can be compared exactly.
  r.amount = 1048870912.0f;
  return r;
}

// The exchange is stated rather than derived from the digits, because 000001 is a different
// security on each exchange.
market::QuoteCode sh(const std::string& c) { return legacy_quote_code(c, market::Exchange::Sh); }
market::QuoteCode sz(const std::string& c) { return legacy_quote_code(c, market::Exchange::Sz); }

// Tests tell the fallback from TDX by the source field alone, so the prices keep their defaults.
StockQuote sina_quote(const market::QuoteCode& c) {
  StockQuote q;
  q.market = std::string(to_string(c.exchange));
  q.code = c.code;
  q.name = "新浪" + c.code;
  q.source = "sina-native";
  return q;
}

// Two routes lead to the same fake server. fetch_tdx_quotes_blocking takes server_.address()
// directly, while fetch_quotes_for_requested works from state_, whose settings carry that address.
// The second route also uses providers_, where only Sina is stubbed, so the TDX exchange and its
// permit run for real.
class TdxSource : public ::testing::Test {
 protected:
  void SetUp() override {
    app_config::Settings settings;
    // Must be set before make_market_state, which receives the settings here.
    settings.values["stock.tdx.server"] = server_.address();
    state_ = market::make_market_state(settings);
    log_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_stream_);
    // The logger outlives the fixture, so this sink has to come off again in TearDown.
    quote_logger()->sinks().push_back(log_);
    providers_ = QuoteProviders::real();
    // Sina answers whatever it is asked for.
    providers_.sina = [this](market::MarketState&, const std::vector<market::QuoteCode>& codes) {
      // Counts batches, not codes: one call for two securities adds one.
      sina_calls_++;
      std::vector<StockQuote> out;
      for (const auto& c : codes) out.push_back(sina_quote(c));
      return QuoteList::ok(out);
    };
  }
  void TearDown() override {
    auto& sinks = quote_logger()->sinks();
    // Matches by pointer, so only this fixture's sink is removed. Left in place, it would go on
    // writing to log_stream_ after that member is destroyed.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_), sinks.end());
    // Ends a stalled exchange, so the permit is free for the next test.
    server_.stop();
  }

  TdxFakeServer server_;
  std::shared_ptr<market::MarketState> state_;
  // The sink keeps a reference to this stream, so the stream is declared first and destroyed after
  // log_.
  std::ostringstream log_stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_;
  QuoteProviders providers_;
  int sina_calls_ = 0;
};

}  // namespace

TEST_F(TdxSource, RecordsBecomeQuotesOfTheRequestedSecurities) {
  server_.set_compress(true);
  // The fake also returns 000002, which nobody asked for, and in an order unlike the request's.
  server_.set_records({record(1, "600519", 1850, -25), record(0, "000002", 100, 0), record(0, "000001", 1000, 0)});
  // sh 000001 and sz 000001 share a code text: the later request owns it.
  auto r = fetch_tdx_quotes_blocking({sh("600519"), sh("000001"), sz("000001")}, server_.address());
  ASSERT_TRUE(r) << r.error();
  // Three requests give two quotes: the two 000001 entries collapse into one, and the unrequested
  // 000002 is dropped.
  ASSERT_EQ(r.value().size(), 2u);
  const StockQuote& q = r.value()[0];
  EXPECT_EQ(q.market, "sh");
  EXPECT_EQ(q.code, "600519");
  EXPECT_EQ(q.name, "");
  // 1850 / 100 = 18.5, and the previous close is (1850 - 25) / 100 = 18.25.
  EXPECT_DOUBLE_EQ(q.price, 18.5);
  EXPECT_DOUBLE_EQ(q.prev_close, 18.25);
  EXPECT_DOUBLE_EQ(q.change_amount, 0.25);
  // 0.25 / 18.25 is 1.3698...%, so this also pins the rounding to two decimals.
  EXPECT_DOUBLE_EQ(q.change_percent, 1.37);
  EXPECT_DOUBLE_EQ(q.volume, 4321);  // as sent, no hand conversion
  EXPECT_DOUBLE_EQ(q.amount, 1048870912.0);
  EXPECT_FALSE(q.turnover_rate.has_value());
  EXPECT_FALSE(q.quote_time.has_value());
  EXPECT_EQ(q.source, "tdx-native");
  EXPECT_EQ(r.value()[1].market, "sz");
  // The request went out with Shanghai market 1 and Shenzhen market 0, by
  // the requested exchange (sh 000001 included).
  const auto requests = server_.quote_requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request is 22 bytes of header, then 7 bytes per security: one market byte and six code
  // characters. Market bytes therefore sit at 22, 29 and 36.
  EXPECT_EQ(requests[0][22], 1);
  EXPECT_EQ(requests[0][29], 1);
  EXPECT_EQ(requests[0][36], 0);
}

TEST_F(TdxSource, ConnectAndRequestFailuresAreWrapped) {
  // Nothing is expected to listen on port 1 of the loopback, so the failure comes at the connect
  // step.
  auto refused = fetch_tdx_quotes_blocking({sh("600519")}, "127.0.0.1:1");
  ASSERT_FALSE(refused);
  // rfind with position 0 is a starts-with test. The rest of the message is left open because it
  // comes from the underlying error.
  EXPECT_EQ(refused.error().rfind("TDX连接失败: ", 0), 0u) << refused.error();

  // Here the connection succeeds and breaks only once quotes are asked for, which must yield the
  // other prefix.
  server_.set_mode(TdxFakeServer::Mode::ResetOnQuotes);
  auto reset = fetch_tdx_quotes_blocking({sh("600519")}, server_.address());
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().rfind("TDX行情失败: ", 0), 0u) << reset.error();
}

// The first call leaves its exchange stalled with the permit held, so the second call spends its
// whole limit waiting for that permit. Both must end in a Sina answer, and the order of the two
// calls is what creates the second case.
TEST_F(TdxSource, StalledServerIsAnsweredFromSinaTwice) {
  server_.set_mode(TdxFakeServer::Mode::StallOnQuotes);
  const std::vector<market::QuoteCode> req = {sh("600519"), sz("000001")};
  for (int call = 0; call < 2; ++call) {
    const auto started = std::chrono::steady_clock::now();
    auto r = fetch_quotes_for_requested(*state_, req, "tdx", req.size(), providers_);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value()[0].source, "sina-native");
    // Twice the TDX limit, for a loaded machine: without the limit the call
    // would wait on the stalled server for good.
    EXPECT_LT(took, 2400ms) << "call " << call;
  }
  EXPECT_EQ(sina_calls_, 2);
  // The first call reached the server and stalls there; the second timed out
  // waiting for the permit and never connected.
  EXPECT_EQ(server_.connections(), 1);
  const std::string log = log_stream_.str();
  std::size_t n = 0;
  // Counts the matches. The ++at steps past the start of the last hit, since find would otherwise
  // return the same one for ever. Both kinds of timeout are expected to log the same text.
  for (std::size_t at = 0; (at = log.find("TDX quote fetch failed source=tdx fallback=sina error=TDX行情请求超过1200ms", at)) !=
                           std::string::npos;
       ++at) {
    ++n;
  }
  EXPECT_EQ(n, 2u);
}

TEST_F(TdxSource, HostileRepliesLeaveTheProcessAlive) {
  for (auto mode : {TdxFakeServer::Mode::ResetOnQuotes, TdxFakeServer::Mode::TruncateQuotes,
                    TdxFakeServer::Mode::GarbageQuotes}) {
    server_.set_mode(mode);
    // Only the truncated reply is compressed, so the cut falls in a compressed body.
    server_.set_compress(mode == TdxFakeServer::Mode::TruncateQuotes);
    server_.set_records({record(1, "600519", 1850, -25)});
    auto r = fetch_quotes_for_requested(*state_, {sh("600519")}, "tdx", 1, providers_);
    ASSERT_TRUE(r) << r.error();
    // The fake holds a valid record for this code, so a tdx-native source here would mean a
    // damaged reply had been accepted.
    EXPECT_EQ(r.value().at(0).source, "sina-native");
  }
  // The log spans all three modes, so one entry with this prefix satisfies the check.
  EXPECT_NE(log_stream_.str().find("error=TDX行情失败: "), std::string::npos);
}

// A short answer is not a failure: the TDX quote is kept and Sina supplies the rest. The missing
// code is requested first, so the result also shows that request order survives the merge.
TEST_F(TdxSource, PartialAnswerIsCompletedBySina) {
  server_.set_records({record(1, "600519", 1850, -25)});
  auto r = fetch_quotes_for_requested(*state_, {sz("000001"), sh("600519")}, "tdx", 2, providers_);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.value()[0].source, "sina-native");
  EXPECT_EQ(r.value()[1].source, "tdx-native");
  EXPECT_NE(log_stream_.str().find("TDX returned incomplete batch source=tdx missing_count=1"), std::string::npos);
}

// The market byte comes from the exchange, not from the leading digits of the code: 900901 goes
// out as 1 and 200002 as 0.
TEST_F(TdxSource, MarketByteFollowsTheExchangeAndBeijingGoesToTheNextSource) {
  server_.set_records({record(1, "900901", 300, 0), record(0, "200002", 500, 0)});
  const auto bj = legacy_quote_code("430047", market::Exchange::Bj);
  auto r = fetch_quotes_for_requested(*state_, {sh("900901"), sz("200002"), bj}, "tdx", 3, providers_);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r.value().size(), 3u);
  // Results follow request order, so index 2 is the Beijing code.
  EXPECT_EQ(r.value()[2].source, "sina-native");
  const auto requests = server_.quote_requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].size(), 22u + 7 * 2);  // the Beijing code is not sent
  EXPECT_EQ(requests[0][22], 1);  // a Shanghai B-share
  // The six code characters follow directly after the market byte at 22.
  EXPECT_EQ(std::string(requests[0].begin() + 23, requests[0].begin() + 29), "900901");
  EXPECT_EQ(requests[0][29], 0);

  // The blocking adapter alone leaves Beijing out as well.
  auto direct = fetch_tdx_quotes_blocking({bj, sh("900901")}, server_.address());
  ASSERT_TRUE(direct) << direct.error();
  const auto all = server_.quote_requests();
  // The server keeps requests from the whole test, so index 1 belongs to the direct call.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].size(), 22u + 7);
  EXPECT_EQ(all[1][22], 1);
}
