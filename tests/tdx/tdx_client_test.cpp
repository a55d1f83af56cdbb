// The blocking client against the TCP fake.

#include <gtest/gtest.h>

#include "fakes/tdx_fake_server.hpp"
#include "tdx_client/quotes.hpp"

using tavelund::fakes::TdxFakeRecord;
using tavelund::fakes::TdxFakeServer;
using namespace tdx_client;
using namespace std::chrono_literals;

namespace {

// Builds a record in raw units: price in hundredths, last_close as a difference of -100. A price
// of 1234 therefore has a last close of 1134, which reads as 11.34.
TdxFakeRecord record(std::string code, std::uint8_t market, std::int64_t price) {
  TdxFakeRecord r;
  r.code = std::move(code);
  r.market = market;
  r.price = price;
  r.last_close = -100;
  r.volume = 123456;
  r.amount = 1.5e9f;
  return r;
}

}  // namespace

TEST(TdxClient, SetupThenQuotesOverCompressedFrames) {
  TdxFakeServer server;
  // Compression makes the replies pass through the inflating path on their way to the parser.
  server.set_compress(true);
  server.set_records({record("600519", 1, 168800), record("000001", 0, 1234)});

  TdxClient client(server.address());
  ASSERT_TRUE(client.connect().ok());
  EXPECT_TRUE(client.ready());
  auto quotes = client.get_quotes({{kMarketShanghai, "600519"}, {kMarketShenzhen, "000001"}});
  ASSERT_TRUE(quotes.ok()) << quotes.error();
  ASSERT_EQ(quotes.value().size(), 2u);
  EXPECT_EQ(quotes.value()[0].code, "600519");
  EXPECT_DOUBLE_EQ(quotes.value()[0].price, 1688.0);
  EXPECT_DOUBLE_EQ(quotes.value()[1].last_close, 11.34);

  const auto requests = server.requests();
  // Three setup packets sent by connect() and one quote request; their order is checked below,
  // setup first.
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(requests[i], setup_packets()[i]) << i;
  EXPECT_EQ(requests[3], build_quotes_request({{kMarketShanghai, "600519"}, {kMarketShenzhen, "000001"}}));
}

TEST(TdxClient, RefusesUseBeforeConnectAndEmptyBatchesNeedNoExchange) {
  // The client is never connected here, so nothing has to listen at this address.
  TdxClient client("127.0.0.1:1");
  EXPECT_EQ(client.send_recv(build_quotes_request({{kMarketShanghai, "600519"}})).error(), "请先 connect()");
  EXPECT_EQ(client.send_setup_cmd(setup_packets()[0]).error(), "未连接");
  // An empty batch succeeds even without a connection, whereas a direct send is refused.
  auto none = client.get_quotes({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

TEST(TdxClient, ZeroZipSizeIsAnInvalidSize) {
  TdxFakeServer server;
  // A complete 16-byte header of zeros, so zip_size is 0 and no body follows.
  std::vector<std::uint8_t> frame(16, 0);
  server.set_raw_reply(frame);
  TdxClient client(server.address());
  // Setup still succeeds, so the error checked below comes from the quote exchange.
  ASSERT_TRUE(client.connect().ok());
  auto quotes = client.get_quotes({{kMarketShanghai, "600519"}});
  ASSERT_FALSE(quotes.ok());
  EXPECT_EQ(quotes.error(), "无效大小: 0");
}

TEST(TdxClient, HostileServersGiveErrorsOrFewerRecords) {
  struct Case {
    TdxFakeServer::Mode mode;
    bool compress;
    bool fails;
  };
  // Truncation appears twice because compression changes the result: half a zlib stream cannot be
  // inflated and is an error, while half a plain body still holds readable records and succeeds
  // with fewer.
  for (const Case& c : {Case{TdxFakeServer::Mode::ResetOnQuotes, false, true},
                        Case{TdxFakeServer::Mode::TruncateQuotes, true, true},
                        Case{TdxFakeServer::Mode::TruncateQuotes, false, false},
                        Case{TdxFakeServer::Mode::GarbageQuotes, false, true}}) {
    TdxFakeServer server;
    server.set_mode(c.mode);
    server.set_compress(c.compress);
    server.set_records({record("600519", 1, 168800), record("000001", 0, 1234)});
    TdxClient client(server.address());
    ASSERT_TRUE(client.connect().ok());
    auto quotes = client.get_quotes({{kMarketShanghai, "600519"}, {kMarketShenzhen, "000001"}});
    EXPECT_EQ(!quotes.ok(), c.fails) << static_cast<int>(c.mode);
    // A plain body cut in half still yields whole records only.
    if (quotes.ok()) {
      EXPECT_LT(quotes.value().size(), 2u);
    }
  }
}

TEST(TdxClient, StalledServerHitsTheSocketTimeout) {
  TdxFakeServer server;
  server.set_mode(TdxFakeServer::Mode::StallOnSetup);
  // The short timeout bounds the wait for a setup answer that does not come.
  TdxClient client(server.address(), 200ms);
  auto st = client.connect();
  ASSERT_FALSE(st.ok());
  // A client whose setup did not finish must not count as ready.
  EXPECT_FALSE(client.ready());
}

TEST(TdxClient, ConnectFailures) {
  // Nothing listens on the port: refused.
  TdxFakeServer server;
  // The address is taken while the server runs and the server is stopped before connecting, which
  // gives a real port with no listener.
  const std::string address = server.address();
  server.stop();
  TdxClient refused(address, 500ms);
  EXPECT_FALSE(refused.connect().ok());
  EXPECT_FALSE(refused.connected());
}

TEST(TdxClient, OversizedBatchIsRefusedBeforeSending) {
  TdxFakeServer server;
  TdxClient client(server.address());
  // Connecting first rules out a missing connection as the cause of the refusal.
  ASSERT_TRUE(client.connect().ok());
  // One code over the limit, the smallest batch that must be refused.
  std::vector<SecurityCode> codes(kMaxCodesPerRequest + 1, SecurityCode{kMarketShanghai, "600519"});
  EXPECT_FALSE(client.get_quotes(codes).ok());
  // The setup exchange did reach the server, so the check looks at quote requests alone.
  EXPECT_TRUE(server.quote_requests().empty());
}
