/*
 * Runs the quote, K-line, news and structured fetches against a fake HTTP server and compares the
 * value or the error text that comes back. A test first registers a route, may then set an
 * override that delays, stalls, chunks or drops the reply, and only then fetches, since the
 * override is looked up by the route's name. The error texts are the contract here: the same fault
 * is worded differently by kind of fetch, so the cases often repeat one fault across kinds. Time
 * limits are told apart by choosing stalls that lie between them. Connect time-outs need a
 * listener of their own, and certificate checks a server started with TLS.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "fakes/http_fake.hpp"
#include "market_core/state.hpp"
#include "quotes/http.hpp"

namespace {

using namespace std::chrono_literals;
using tavelund::fakes::Drop;
using tavelund::fakes::HttpFake;
using tavelund::fakes::Route;
using tavelund::fakes::RouteOverride;

constexpr std::uint64_t kCap = quotes::kJsonBodyCap;

// A whole-call limit of the tests' own, for those whose point is the body
// cap, not the product's limits: a loaded machine may take longer to move
// 2 MiB, and a stall that outlasts it tells an unread body by its outcome.
constexpr auto kPatient = 60s;
// Twice the limit, so 120 s against 60 s: a reply stalled this long cannot arrive before the call
// gives up.
constexpr auto kPastThePatientLimit = 2 * kPatient;

// A JSON text of exactly `size` bytes.
std::string json_of_size(std::size_t size) {
  // The two brackets and two quotes take 4 bytes and the filler the rest: size 10 gives 6 letters.
  // A size under 4 would wrap round in the unsigned subtraction, so callers must pass at least 4.
  std::string body = "[\"";
  body += std::string(size - 4, 'x');
  body += "\"]";
  return body;
}

// Searching backwards from position 0 can match only at the very start, so the rest of a long text
// is not scanned.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// GoogleTest builds a new fixture for each test, so routes, overrides and recorded hits do not
// carry over from one test to the next. The market state is made from empty settings, which means
// the client under test runs on its defaults.
class ProviderHttp : public testing::Test {
 protected:
  ProviderHttp() : state_(market::make_market_state(app_config::Settings{})) {}

  // The path is appended as it stands, so it must bring its own leading slash and any query,
  // already encoded.
  std::string url(const std::string& path) const { return fake_.base_url() + path; }
  const market::HttpClient& client() const { return state_->quote_client; }
  // One call of `kind` under kPatient.
  quotes::FetchReply patient_fetch(quotes::FetchKind kind, const std::string& path, const std::string& label) const {
    // The last field, left empty here, is the separate request time-out; with it unset the 60 s
    // limit is the one these calls are given.
    return quotes::fetch(client(), {kind, url(path), "r", label, kPatient, {}});
  }

  // The name serves twice: as the key for overrides and recorded hits, and, behind a slash, as the
  // path.
  void route(const std::string& name, std::string body, std::string content_type = "application/json") {
    Route r;
    r.name = name;
    r.service = "test";
    r.path = "/" + name;
    // An empty type leaves the header out altogether, which is how a reply that declares no
    // charset is made.
    if (!content_type.empty()) r.headers.emplace_back("Content-Type", content_type);
    r.body = std::move(body);
    fake_.add_route(std::move(r));
  }

  // Declared before the state so that it is destroyed after it: the client is released while the
  // server still exists.
  HttpFake fake_;
  std::shared_ptr<market::MarketState> state_;
};

TEST_F(ProviderHttp, JsonIsParsedAndTheRequestCarriesRefererAndUserAgent) {
  route("quote", R"({"rc":0,"data":{"f58":"贵州茅台"}})");
  const auto got = quotes::fetch_quote_json(client(), url("/quote?secids=1.600519"), "https://quote.example", "东财");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got.value()["data"]["f58"], "贵州茅台");
  const auto hits = fake_.hits_for("quote");
  ASSERT_EQ(hits.size(), 1u);
  // The recorded query starts after the question mark and is compared undecoded.
  EXPECT_EQ(hits[0].query, "secids=1.600519");
  EXPECT_EQ(hits[0].header("Referer"), "https://quote.example");
  EXPECT_EQ(hits[0].header("User-Agent"), market::kUserAgent);
  // The request names no compressed coding, so the byte caps tested below apply to bodies as they
  // are sent.
  EXPECT_EQ(hits[0].header("Accept-Encoding"), "");

  // A null result still counts as success: the fetch answers for valid JSON, and judging the
  // content is left to its caller.
  route("structured", R"({"result":null})");
  ASSERT_TRUE(quotes::fetch_eastmoney_structured_json(client(), url("/structured"), "https://o", "龙虎榜"));
  EXPECT_EQ(fake_.hits_for("structured").at(0).header("Accept"), "application/json");
}

TEST_F(ProviderHttp, DeclaredLengthAtTheCapIsReadAndAboveItRefusedUnread) {
  using quotes::FetchKind;
  // The two bodies differ by one byte, which pins the limit as inclusive: exactly the cap is read,
  // one more is refused.
  route("at-cap", json_of_size(kCap));
  route("over-cap", json_of_size(kCap + 1));
  const auto at_cap = patient_fetch(FetchKind::QuoteJson, "/at-cap", "东财");
  EXPECT_TRUE(at_cap.ok) << at_cap.message;

  // The head goes out and then nothing for longer than the call may take:
  // a client that waited for the body would end with the limit's message,
  // so only a refusal on the head alone answers "too large".
  fake_.set_override("over-cap", {.stall_after_headers = kPastThePatientLimit});
  struct Case {
    FetchKind kind;
    const char* label;
    const char* message;
  };
  // The label is used differently by kind. Quotes and K-lines put it first, structured data puts
  // 东财 in front of it (资金流 becomes 东财资金流), and news has a fixed name, so its label is empty here.
  for (const Case& c : {Case{FetchKind::QuoteJson, "东财", "东财行情响应体过大"},
                        Case{FetchKind::KlineJson, "腾讯", "腾讯K线响应体过大"},
                        Case{FetchKind::NewsJson, "", "东财资讯响应体过大"},
                        Case{FetchKind::StructuredJson, "资金流", "东财资金流响应体过大"}}) {
    const auto got = patient_fetch(c.kind, "/over-cap", c.label);
    EXPECT_FALSE(got.ok) << c.message;
    EXPECT_EQ(got.message, c.message);
  }
}

TEST_F(ProviderHttp, UndeclaredBodyOverTheCapIsRefused) {
  route("chunked", json_of_size(kCap + 1));
  // A chunked reply carries no length in its head, so the cap can be enforced only by counting
  // bytes as they arrive. The body passes the cap with its last byte alone.
  fake_.set_override("chunked", {.chunked = 65536});
  EXPECT_EQ(patient_fetch(quotes::FetchKind::QuoteJson, "/chunked", "Yahoo").message, "Yahoo行情响应体过大");
  EXPECT_EQ(patient_fetch(quotes::FetchKind::StructuredJson, "/chunked", "财报").message, "东财财报响应体过大");
  EXPECT_EQ(patient_fetch(quotes::FetchKind::QuoteText, "/chunked", "新浪").message, "新浪行情响应体过大");
}

TEST_F(ProviderHttp, TextRepliesAreCappedLikeJson) {
  // 2 × 1024 × 1024 bytes, written out so that a change to the constant has to be made here as
  // well.
  ASSERT_EQ(quotes::kTextBodyCap, 2'097'152u);
  route("text-at-cap", std::string(quotes::kTextBodyCap, 'v'), "text/plain");
  route("text-over-cap", std::string(quotes::kTextBodyCap + 1, 'v'), "text/plain");
  const auto at_cap = patient_fetch(quotes::FetchKind::QuoteText, "/text-at-cap", "腾讯");
  ASSERT_TRUE(at_cap.ok) << at_cap.message;
  // The filler is ASCII, which decodes to one byte per byte, so the decoded size must equal the
  // cap; a shorter text would mean the body was cut.
  EXPECT_EQ(at_cap.text.size(), quotes::kTextBodyCap);
  // Refused on the declared length alone: the stalled body, which outlasts
  // the call's limit, is never waited for.
  fake_.set_override("text-over-cap", {.stall_after_headers = kPastThePatientLimit});
  EXPECT_EQ(patient_fetch(quotes::FetchKind::QuoteText, "/text-over-cap", "腾讯").message, "腾讯行情响应体过大");
}

TEST_F(ProviderHttp, StallBeforeTheHeadGivesTheBareLimitMessageInTime) {
  route("slow", "{}");
  fake_.set_override("slow", {.delay_before_headers = 5000ms});
  struct Case {
    // The fetches return different value types; wrapping each call so that it yields only its
    // error text lets one table hold them all.
    std::function<std::string()> call;
    const char* message;
  };
  const Case cases[] = {
      {[&] { return quotes::fetch_quote_json(client(), url("/slow"), "r", "东财").error(); }, "东财行情请求超过1200ms"},
      {[&] { return quotes::fetch_quote_text(client(), url("/slow"), "r", "腾讯").error(); }, "腾讯行情请求超过1200ms"},
      {[&] { return quotes::fetch_kline_json(client(), url("/slow"), "r", "Yahoo").error(); }, "YahooK线请求超过1200ms"},
      {[&] { return quotes::fetch_stock_news_json(client(), url("/slow"), "r").error(); }, "东财资讯请求超过1200ms"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    // Compared whole, not by prefix: when the whole-call limit ends the wait, nothing follows the
    // 1200ms. Time-outs of the connect or request alone may add a colon and a detail.
    EXPECT_EQ(c.call(), c.message);
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the call did wait for its limit and did not fail early for
    // another reason with the same text.
    EXPECT_GE(took, 1150ms) << c.message;
    // Generous for a loaded machine; a longer limit (the structured 3 s) or
    // none (the 5 s stall) still shows.
    EXPECT_LT(took, 2400ms) << c.message;
  }
}

TEST_F(ProviderHttp, StructuredFetchHasThreeSeconds) {
  route("slow", "{}");
  // Past the quotes' 1200 ms, with room to spare for a loaded machine.
  fake_.set_override("slow", {.delay_before_headers = 1500ms});
  EXPECT_TRUE(quotes::fetch_eastmoney_structured_json(client(), url("/slow"), "r", "龙虎榜"));
  // Replaces the first delay on the same route. 5000 ms lies beyond the 3000 ms limit, so the same
  // call that just succeeded must now fail.
  fake_.set_override("slow", {.delay_before_headers = 5000ms});
  EXPECT_EQ(quotes::fetch_eastmoney_structured_json(client(), url("/slow"), "r", "龙虎榜").error(),
            "东财龙虎榜请求超过3000ms");
}

TEST_F(ProviderHttp, StallAfterTheHeadIsAReadFailure) {
  route("cut", R"({"data":[1,2,3]})");
  // 200 ms is far inside the 1200 ms limit, so what fails is the reading of the body, not the
  // clock.
  fake_.set_override("cut", {.stall_after_headers = 200ms});
  EXPECT_TRUE(starts_with(quotes::fetch_quote_json(client(), url("/cut"), "r", "东财").error(), "东财行情响应读取失败: "));
  EXPECT_TRUE(starts_with(quotes::fetch_kline_json(client(), url("/cut"), "r", "东财").error(), "东财K线响应读取失败: "));
  EXPECT_TRUE(starts_with(quotes::fetch_stock_news_json(client(), url("/cut"), "r").error(), "东财资讯响应读取失败: "));
  // Text fetches have no wording of their own for a broken body and report it as a failed request,
  // unlike the three JSON kinds above.
  EXPECT_TRUE(starts_with(quotes::fetch_quote_text(client(), url("/cut"), "r", "新浪").error(), "新浪行情请求失败: "));
}

// A listener whose accept queue is full: a further connect hangs in the handshake.
class HangingListener {
 public:
  // The port is left at zero, so the system picks a free one at bind, and getsockname must read it
  // back before the fillers or url() can use it. Nothing ever accepts, so connections that
  // complete stay in the queue.
  HangingListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A backlog of 0 still lets Linux queue one connection, which is why several fillers are
    // opened below rather than none.
    listen(fd_, 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 3; ++i) {
      // Non-blocking, because a filler that finds the queue full would otherwise hang this
      // constructor just as the tested client is meant to hang.
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
    // The fillers' handshakes run on after connect returns; the 50 ms give them time to fill the
    // queue before the test's own connect.
    usleep(50'000);
  }
  ~HangingListener() {
    for (int c : fillers_) close(c);
    close(fd_);
  }
  // A numeric address needs no name lookup, so the connect is the first step that can hang.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(ProviderHttp, HangingConnectGivesEachOperationsTimeOutForm) {
  HangingListener hanging;
  const auto started = std::chrono::steady_clock::now();
  const auto quote = quotes::fetch_quote_json(client(), hanging.url(), "r", "东财").error();
  // The 800 ms connect limit ends it, before the call's own 1200 ms limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, quotes::kQuoteFetchLimit);
  EXPECT_TRUE(starts_with(quote, "东财行情请求失败: ")) << quote;
  // The same connect time-out is worded by kind: quote JSON calls it a failed request, while text
  // and K-line fetches name the 1200 ms limit although a shorter one ended the call. The colon and
  // detail after it set it apart from the bare limit message.
  const auto text = quotes::fetch_quote_text(client(), hanging.url(), "r", "腾讯").error();
  EXPECT_TRUE(starts_with(text, "腾讯行情请求超过1200ms: ")) << text;
  const auto kline = quotes::fetch_kline_json(client(), hanging.url(), "r", "东财").error();
  EXPECT_TRUE(starts_with(kline, "东财K线请求超过1200ms: ")) << kline;
}

TEST_F(ProviderHttp, RequestTimeOutBeforeTheWholeCallLimit) {
  route("slow", "{}");
  fake_.set_override("slow", {.delay_before_headers = 3000ms});
  auto run = [&](quotes::FetchKind kind, const char* label) {
    // Three times are set against each other: the request gives up at 300 ms, the whole call at
    // 1200 ms, and the server answers at 3000 ms. The request's time-out therefore comes first,
    // and the wording by kind matches that of a hanging connect.
    quotes::FetchTarget fetch_target{kind, url("/slow"), "r", label, quotes::kQuoteFetchLimit, 300ms};
    return quotes::fetch(client(), fetch_target).message;
  };
  EXPECT_TRUE(starts_with(run(quotes::FetchKind::QuoteJson, "东财"), "东财行情请求失败: "));
  EXPECT_TRUE(starts_with(run(quotes::FetchKind::QuoteText, "新浪"), "新浪行情请求超过1200ms: "));
  EXPECT_TRUE(starts_with(run(quotes::FetchKind::KlineJson, "腾讯"), "腾讯K线请求超过1200ms: "));
}

TEST_F(ProviderHttp, ErrorStatusesDroppedConnectionsAndBadUrlsAreRequestFailures) {
  route("missing", "not read");
  // The status alone decides the outcome. The message calls 4xx a client error and 5xx a server
  // error, so one code of each class is checked.
  fake_.set_override("missing", {.status = 404});
  EXPECT_EQ(quotes::fetch_quote_json(client(), url("/missing"), "r", "东财").error(),
            "东财行情请求失败: HTTP status client error (404 Not Found)");
  EXPECT_EQ(quotes::fetch_quote_text(client(), url("/missing"), "r", "腾讯").error(),
            "腾讯行情请求失败: HTTP status client error (404 Not Found)");
  fake_.set_override("missing", {.status = 503});
  EXPECT_EQ(quotes::fetch_stock_news_json(client(), url("/missing"), "r").error(),
            "东财资讯请求失败: HTTP status server error (503 Service Unavailable)");
  EXPECT_EQ(quotes::fetch_eastmoney_structured_json(client(), url("/missing"), "r", "资金流").error(),
            "东财资金流请求失败: HTTP status server error (503 Service Unavailable)");

  // A reset and a plain close before any reply both count as failed requests. Only the prefix is
  // compared, since the detail after it depends on how the connection ended.
  fake_.set_override("missing", {.drop = Drop::Reset});
  EXPECT_TRUE(starts_with(quotes::fetch_kline_json(client(), url("/missing"), "r", "东财").error(), "东财K线请求失败: "));
  fake_.set_override("missing", {.drop = Drop::Close});
  EXPECT_TRUE(starts_with(quotes::fetch_quote_json(client(), url("/missing"), "r", "东财").error(), "东财行情请求失败: "));

  // Other schemes, text that is no URL and an empty string must come back as ordinary errors with
  // the usual prefix, not as exceptions.
  for (const char* bad : {"ftp://127.0.0.1/x", "file:///etc/passwd", "not a url", ""}) {
    EXPECT_TRUE(starts_with(quotes::fetch_quote_json(client(), bad, "r", "东财").error(), "东财行情请求失败: ")) << bad;
  }
}

TEST_F(ProviderHttp, RedirectsAreNotFollowed) {
  route("target", "{}");
  // Built by hand because route() sets neither a status nor a Location header.
  Route moved;
  moved.name = "moved";
  moved.service = "test";
  moved.path = "/moved";
  moved.status = 302;
  moved.headers = {{"Location", url("/target")}, {"Content-Type", "application/json"}};
  fake_.add_route(moved);
  const auto got = quotes::fetch_quote_json(client(), url("/moved"), "r", "东财");
  // A 302 is not treated as an error status: its reply is taken as the answer, and the empty body
  // then fails as JSON.
  EXPECT_TRUE(starts_with(got.error(), "东财行情响应解析失败: ")) << got.error();
  EXPECT_TRUE(fake_.hits_for("target").empty());
}

TEST_F(ProviderHttp, ParseFailures) {
  route("empty", "");
  route("trailing", "{} x");
  // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte (80 to BF), so the
  // string is invalid although its brackets and quotes are in order.
  route("bad-utf8", "[\"\xC3\x28\"]");
  // Nested deeper than any provider body: refused before a value is built.
  route("deep", std::string(100000, '[') + std::string(100000, ']'));
  for (const char* path : {"/empty", "/trailing", "/bad-utf8", "/deep"}) {
    EXPECT_TRUE(starts_with(quotes::fetch_kline_json(client(), url(path), "r", "东财").error(), "东财K线响应解析失败: "))
        << path;
  }
  // The empty body that is an error for JSON is a valid, empty result for text.
  const auto empty_text = quotes::fetch_quote_text(client(), url("/empty"), "r", "新浪");
  ASSERT_TRUE(empty_text);
  EXPECT_EQ(*empty_text, "");
}

TEST_F(ProviderHttp, TextIsDecodedByTheDeclaredCharsetGbkByDefaultBomFirst) {
  // Four characters of two bytes each in GBK. The same name takes twelve bytes in UTF-8, the form
  // every route below must decode to.
  const std::string gbk = "\xB9\xF3\xD6\xDD\xC3\xA9\xCC\xA8";
  route("gbk-plain", gbk, "text/plain");
  route("gbk-none", gbk, "");
  route("utf8", "贵州茅台", "text/plain; charset=utf-8");
  route("unknown", "贵州茅台", "text/plain; charset=x-nothing");
  // The mark wins over the declared gbk, and it is removed: the result is compared with the bare
  // name.
  route("bom", "\xEF\xBB\xBF贵州茅台", "text/plain; charset=gbk");
  for (const char* path : {"/gbk-plain", "/gbk-none", "/utf8", "/unknown", "/bom"}) {
    const auto got = quotes::fetch_quote_text(client(), url(path), "r", "新浪");
    ASSERT_TRUE(got) << path << ": " << got.error();
    EXPECT_EQ(*got, "贵州茅台") << path;
  }
  // The route file's GBK fixture, served as the provider serves it.
  const auto sina = quotes::fetch_quote_text(client(), url("/samples/gbk"), "r", "新浪");
  ASSERT_TRUE(sina) << sina.error();
  // The cut is counted in UTF-8 bytes: 21 for the ASCII part up to and including the quote, and 4
  // × 3 for the name, 33 in all. Any other count could split a character.
  EXPECT_EQ(sina->substr(0, 33), "var hq_str_sh600519=\"贵州茅台");
}

TEST(UrlBuilding, ValuesAreEncoded) {
  // A space becomes %20, not a plus sign, and the ampersand and equals sign inside a value are
  // escaped so that they cannot start a new parameter.
  EXPECT_EQ(market::build_url("https://h", "/api", {{"secids", "1.600519,0.000001"}, {"q", "贵 州&x=1"}}),
            "https://h/api?secids=1.600519%2C0.000001&q=%E8%B4%B5%20%E5%B7%9E%26x%3D1");
  // A path that already has a query is continued with an ampersand, and the four unreserved marks
  // stay as they are.
  EXPECT_EQ(market::build_url("https://h", "/api?a=1", {{"b", "~_-."}}), "https://h/api?a=1&b=~_-.");
  EXPECT_EQ(market::build_url("https://h", "/api", {}), "https://h/api");
}

}  // namespace

namespace {

TEST(ProviderHttps, CertificatesAreAlwaysCheckedAgainstTheConfiguredCaFile) {
  tavelund::fakes::HttpFake fake(tavelund::fakes::HttpFake::default_routes_dir(), 0, /*tls=*/true);
  const auto url = fake.base_url() + "/samples/json?secid=1.600519";
  // A handshake that outlasts the quote limit (a loaded machine) tells nothing
  // of the certificate: such a try is made again.
  const auto fetch = [&url](const market::HttpClient& client) {
    auto outcome = quotes::fetch_quote_json(client, url, "r", "东财");
    // The first try counts as one, so at most 20 are made. Only the exact limit message is
    // retried; a refused certificate has another text and ends the loop at once.
    for (int tries = 1; !outcome && outcome.error() == "东财行情请求超过1200ms" && tries < 20; ++tries) {
      outcome = quotes::fetch_quote_json(client, url, "r", "东财");
    }
    return outcome;
  };

  // Settings without a CA file: the fake server's certificate must be refused before any request
  // goes out.
  const auto unverified = market::make_market_state(app_config::Settings{});
  const auto refused = fetch(unverified->quote_client);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().rfind("东财行情请求失败: ", 0) == 0) << refused.error();
  EXPECT_TRUE(fake.hits().empty());  // nothing was sent over the unverified connection

  app_config::Settings settings;
  // Has to be set before the state is made, as the client comes from the state built with these
  // settings. Server and address are unchanged, so the CA file alone turns refusal into success.
  settings.values["tls.ca_file"] = tavelund::fakes::HttpFake::tls_ca_file().string();
  const auto verified = market::make_market_state(settings);
  const auto got = fetch(verified->quote_client);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got.value()["data"]["f58"], "贵州茅台");
}

}  // namespace
