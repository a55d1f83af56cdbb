/*
 * Runs auth_request_command against a local HTTP fake and checks both what it sends and what it
 * answers. The fixture points the options at the fake's /api, and call wraps the arguments the way
 * the command expects them. An outcome that is ok carries the service's status and body, even for
 * a status such as 401 or 502; one that is not ok carries a message as text. Tests register
 * replies with serve, may then slow or split them with set_override, and look at the fake's hits
 * to see which headers went out or that nothing did.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/auth_request.hpp"
#include "fakes/account_fake.hpp"
#include "fakes/http_fake.hpp"

namespace {

using nlohmann::json;
using tavelund::fakes::HttpFake;
using tavelund::fakes::Route;
using tavelund::fakes::RouteOverride;

struct Proxy : ::testing::Test {
  HttpFake fake;
  // Tests change these between calls; each call reads them as they stand. Every test gets a fresh
  // fixture, so no change carries over.
  auth::AuthRequestOptions options;
  void SetUp() override { options.base_url = fake.base_url() + "/api"; }

  framework::CommandOutcome call(json args) { return auth::auth_request_command(json{{"args", std::move(args)}}, options); }
  // A route of our own at a whitelisted path, which the fake answers first.
  void serve(const std::string& method, const std::string& path, int status, const std::string& content_type,
             std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The route's name is "t" and the path without /api. set_override builds the same name, so a
    // path has to be served before it can be overridden.
    Route route;
    route.name = "t" + path;
    route.service = "t";
    route.method = method;
    route.path = "/api" + path;
    route.status = status;
    // An empty content type sends no such header at all, for replies that state none.
    if (!content_type.empty()) headers.emplace_back("Content-Type", content_type);
    route.headers = std::move(headers);
    route.body = std::move(body);
    fake.add_route(std::move(route));
  }
  void set_override(const std::string& path, RouteOverride override) { fake.set_override("t" + path, std::move(override)); }
};

TEST(Whitelist, AdmitsExactPathsWithTheirMethodsOnly) {
  struct Case {
    const char* path;
    const char* method;
    bool ok;
  };
  // The match is exact: a slash at the end, a space in front, a query or another case is enough to
  // refuse. Lower-case "post" fails here because this function compares the method as given;
  // upper-casing is done earlier, by the command.
  const Case cases[] = {
      {"/auth/me", "GET", true},         {"/auth/me", "POST", false},       {"/watchlist", "GET", true},
      {"/watchlist", "PUT", true},       {"/watchlist", "POST", false},     {"/watchlist/", "PUT", false},
      {"/auth/login", "POST", true},     {"/auth/login", "GET", false},     {"/auth/signup", "POST", true},
      {"/auth/signin", "POST", true},    {"/auth/register", "POST", true},  {"/auth/sms/send", "POST", true},
      {"/auth/activity", "POST", true},  {"/auth/login-sms", "POST", true}, {"/auth/bind-phone", "POST", true},
      {"/auth/reset-password", "POST", true},
      {"/Auth/login", "POST", false},    {" /auth/login", "POST", false},   {"/auth/login?x=1", "POST", false},
      {"/messages", "GET", false},       {"/auth/login", "post", false},    {"", "POST", false},
  };
  for (const auto& c : cases) {
    const auto got = auth::normalize_auth_path(c.path, c.method);
    EXPECT_EQ(got.ok, c.ok) << c.method << " " << c.path;
    // On success the value is the path unchanged; on refusal it is the message, with method and
    // path as they came in.
    EXPECT_EQ(got.value, c.ok ? std::string(c.path)
                              : "unsupported auth request: " + std::string(c.method) + " " + c.path);
  }
}

TEST_F(Proxy, DefaultsAndUpperCasesTheMethodBeforeTheWhitelist) {
  // Without a method, or with null for it, POST is assumed, which is what the messages name.
  auto trailing = call({{"path", "/watchlist/"}});
  EXPECT_FALSE(trailing.ok);
  EXPECT_EQ(trailing.value, "unsupported auth request: POST /watchlist/");
  EXPECT_EQ(call({{"path", "/auth/me"}, {"method", nullptr}}).value, "unsupported auth request: POST /auth/me");
  // A refusal by the whitelist comes before any connection is made.
  EXPECT_TRUE(fake.hits().empty());

  auto put = call({{"path", "/watchlist"}, {"method", "put"}, {"body", {{"codes", json::array()}}}});
  ASSERT_TRUE(put.ok) << put.value;
  // A 401 is still an ok outcome: the service answered, and what its status means is left to the
  // caller.
  EXPECT_EQ(put.value["status"], 401);  // no token sent
  const auto hit = fake.hits().back();
  EXPECT_EQ(hit.method, "PUT");
  EXPECT_EQ(hit.header("Authorization"), "");
  EXPECT_EQ(hit.header("User-Agent"), "tavelund-desktop/1.1.3");
}

TEST_F(Proxy, SignsInAndSendsTheTokenOnlyWhenThereIsOne) {
  auto login = call({{"path", "/auth/login"},
                     {"body", {{"phone", tavelund::fakes::account::kDemoPhone},
                               {"password", tavelund::fakes::account::kDemoPassword}}}});
  ASSERT_TRUE(login.ok) << login.value;
  // A plain nlohmann::json object sorts its keys and would put body first. With status in front,
  // the answer keeps the order in which it was built.
  EXPECT_EQ(login.value.begin().key(), "status");
  EXPECT_EQ(login.value["status"], 200);
  const std::string token = login.value["body"]["session"]["access_token"];
  EXPECT_EQ(fake.hits().back().header("Content-Type"), "application/json");

  auto me = call({{"path", "/auth/me"}, {"method", "GET"}, {"accessToken", token}});
  EXPECT_EQ(me.value["status"], 200);
  EXPECT_EQ(me.value["body"]["user"]["id"], tavelund::fakes::account::kDemoUserId);
  auto hit = fake.hits().back();
  EXPECT_EQ(hit.header("Authorization"), "Bearer " + token);
  // A GET carries no body, so it names no type for one.
  EXPECT_EQ(hit.header("Content-Type"), "");

  // An empty token is treated like none; no bare "Bearer " goes out.
  call({{"path", "/auth/activity"}, {"accessToken", ""}});
  EXPECT_EQ(fake.hits().back().header("Authorization"), "");

  auto wrong = call({{"path", "/auth/login"}, {"body", {{"phone", "13800138000"}, {"password", "x"}}}});
  EXPECT_EQ(wrong.value["status"], 401);
  // The service's own error passes through, unlike the fallback error used for replies that are
  // not JSON.
  EXPECT_EQ(wrong.value["body"]["error"], "AUTH_INVALID_CREDENTIALS");
}

TEST_F(Proxy, AMissingBodyIsSentAsJsonNull) {
  call({{"path", "/auth/reset-password"}});
  auto* service = tavelund::fakes::account::account_service(fake);
  ASSERT_NE(service, nullptr);
  const auto recorded = service->recorded();
  // Must stop the test when it fails, as the next line reads the first element.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_TRUE(recorded[0]["body"].is_null()) << recorded[0].dump();  // the text "null", parsed
  EXPECT_EQ(fake.hits().back().header("Content-Type"), "application/json");
}

TEST_F(Proxy, RepliesNotInJsonKeepTheirStatusWithTheFallbackBody) {
  serve("POST", "/auth/login", 502, "text/html", "<html><body>Bad Gateway</body></html>");
  auto html = call({{"path", "/auth/login"}, {"body", json::object()}});
  ASSERT_TRUE(html.ok);
  // The whole text is compared, which fixes the order of the keys as well: status before body and
  // error before message.
  EXPECT_EQ(html.value.dump(),
            R"({"status":502,"body":{"error":"SERVICE_UNREACHABLE","message":"网络繁忙，请稍后重试"}})");

  // An empty body is not JSON either, so even a status of success gets the fallback body.
  serve("POST", "/auth/signin", 204, "", "");
  auto empty = call({{"path", "/auth/signin"}});
  EXPECT_EQ(empty.value["status"], 204);
  EXPECT_EQ(empty.value["body"]["error"], "SERVICE_UNREACHABLE");
}

// A reply nested deeper than any the service sends is not usable JSON; the
// answer can then be written out like any other (a value that deep could not).
TEST_F(Proxy, AReplyNestedTooDeepGetsTheFallbackBody) {
  // The brackets balance, so the text is valid JSON and only its 100000 levels make it unusable.
  // The status stays 200 all the same.
  serve("GET", "/auth/me", 200, "application/json", std::string(100000, '[') + std::string(100000, ']'));
  auto deep = call({{"path", "/auth/me"}, {"method", "GET"}});
  ASSERT_TRUE(deep.ok);
  EXPECT_EQ(deep.value.dump(),
            R"({"status":200,"body":{"error":"SERVICE_UNREACHABLE","message":"网络繁忙，请稍后重试"}})");
}

// Valid JSON that the JSON library alone refuses is still the service's reply:
// a number out of range is not finite (written as null), a lone surrogate is
// malformed text (U+FFFD).
TEST_F(Proxy, AReplyOfValidJsonIsPassedOnAsItIs) {
  serve("GET", "/auth/me", 200, "application/json", R"({"balance":1e999,"name":"a\ud800b","id":7})");
  auto reply = call({{"path", "/auth/me"}, {"method", "GET"}});
  ASSERT_TRUE(reply.ok);
  // The literal is split before the b because a hexadecimal escape takes every hexadecimal digit
  // that follows, and b is one. The keys keep the service's order, with id after name.
  EXPECT_EQ(reply.value.dump(), "{\"status\":200,\"body\":{\"balance\":null,\"name\":\"a\xEF\xBF\xBD" "b\",\"id\":7}}");
}

TEST_F(Proxy, DecodesTheReplyByItsCharset) {
  // {"message":"贵州茅台"} in GBK.
  serve("POST", "/auth/signup", 200, "application/json; charset=gbk",
        "{\"message\":\"\xB9\xF3\xD6\xDD\xC3\xA9\xCC\xA8\"}");
  // Eight bytes make the four characters, two for each in GBK. The next reply names no charset and
  // is read as UTF-8.
  EXPECT_EQ(call({{"path", "/auth/signup"}}).value["body"]["message"], "贵州茅台");
  serve("POST", "/auth/signin", 200, "application/json", "{\"message\":\"贵州茅台\"}");
  EXPECT_EQ(call({{"path", "/auth/signin"}}).value["body"]["message"], "贵州茅台");
}

TEST_F(Proxy, FollowsNoRedirect) {
  serve("GET", "/auth/me", 302, "", "", {{"Location", "/api/elsewhere"}});
  // The target exists, so a redirect that was followed would succeed and show up as a hit.
  serve("GET", "/elsewhere", 200, "application/json", "{}");
  auto moved = call({{"path", "/auth/me"}, {"method", "GET"}, {"accessToken", "abc"}});
  ASSERT_TRUE(moved.ok);
  EXPECT_EQ(moved.value["status"], 302);
  EXPECT_TRUE(fake.hits_for("t/elsewhere").empty());
}

TEST_F(Proxy, TellsARequestFailureFromAReadFailureUnderItsLimit) {
  // Short of the fake's 2 s waits, long enough for a prompt head on a loaded machine.
  options.timeout = std::chrono::milliseconds(1000);
  const std::string url = fake.base_url() + "/api/auth/login";
  serve("POST", "/auth/login", 200, "application/json", "{\"ok\":true}");

  RouteOverride slow_head;
  slow_head.delay_before_headers = std::chrono::milliseconds(2000);
  // The 2000 ms wait comes before the headers and outlasts the limit of 1000 ms, so the call fails
  // while it still waits for a reply to begin.
  set_override("/auth/login", slow_head);
  auto late_head = call({{"path", "/auth/login"}});
  EXPECT_FALSE(late_head.ok);
  EXPECT_TRUE(late_head.value.get<std::string>().starts_with("auth request failed: " + url + ": "))
      << late_head.value;

  RouteOverride slow_body;
  // Here the headers arrive in time and the body does not. The limit covers reading the body too,
  // and the message says which of the two phases failed.
  slow_body.stall_after_headers = std::chrono::milliseconds(2000);
  set_override("/auth/login", slow_body);
  auto late_body = call({{"path", "/auth/login"}});
  EXPECT_FALSE(late_body.ok);
  EXPECT_TRUE(late_body.value.get<std::string>().starts_with("auth response read failed: " + url + ": "))
      << late_body.value;

  fake.clear_overrides();
  options.base_url = "http://127.0.0.1:9/api";  // nothing listens there
  auto refused = call({{"path", "/auth/login"}});
  EXPECT_TRUE(refused.value.get<std::string>().starts_with("auth request failed: http://127.0.0.1:9/api/auth/login: "));
}

TEST_F(Proxy, RefusesABodyAboveTheCap) {
  options.body_cap = 1024;
  // With its two quotes the body has 2002 bytes, well above the cap of 1024.
  serve("POST", "/auth/login", 200, "application/json", "\"" + std::string(2000, 'a') + "\"");
  auto declared = call({{"path", "/auth/login"}});
  EXPECT_FALSE(declared.ok);
  EXPECT_TRUE(declared.value.get<std::string>().starts_with("auth response read failed: ")) << declared.value;

  RouteOverride chunks;
  chunks.chunked = 256;  // no Content-Length: caught while reading
  // The same reply in pieces of 256 bytes states no length, so the cap can only take effect by
  // counting what has arrived.
  set_override("/auth/login", chunks);
  auto chunked = call({{"path", "/auth/login"}});
  EXPECT_FALSE(chunked.ok);
  EXPECT_NE(chunked.value.get<std::string>().find("larger than 1024 bytes"), std::string::npos) << chunked.value;

  options.body_cap = 4 * 1024 * 1024;
  EXPECT_EQ(auth::AuthRequestOptions{}.body_cap, 4u * 1024 * 1024);
  fake.clear_overrides();
  // Clearing the overrides leaves the served route in place. The same 2002 bytes now pass, so it
  // was the cap that refused them.
  EXPECT_TRUE(call({{"path", "/auth/login"}}).ok);
}

TEST_F(Proxy, AllowsPlainHttpOnlyForLoopbackAndChecksCertificates) {
  options.base_url = "http://account.example/api";
  auto plain = call({{"path", "/auth/login"}});
  // The address is refused while the client is being set up, before any request, and the message
  // differs from that of a failed request.
  EXPECT_EQ(plain.value, "auth client build failed: only https is allowed for http://account.example/api");

  HttpFake tls(HttpFake::default_routes_dir(), 0, /*tls=*/true);
  options.base_url = tls.base_url() + "/api";
  // Without the authority's file the fake's certificate cannot be verified. The second call
  // differs only in ca_file, which ties this failure to the certificate.
  auto untrusted = call({{"path", "/auth/me"}, {"method", "GET"}});
  EXPECT_TRUE(untrusted.value.is_string() && untrusted.value.get<std::string>().starts_with("auth request failed: "));
  options.ca_file = HttpFake::tls_ca_file().string();
  auto trusted = call({{"path", "/auth/me"}, {"method", "GET"}});
  ASSERT_TRUE(trusted.ok) << trusted.value;
  // No token was sent, so the 401 is the service's own answer and shows that the request got
  // through.
  EXPECT_EQ(trusted.value["status"], 401);
}

TEST_F(Proxy, NeverWritesTheBodyOrTheTokenToTheLog) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The first call gets an answer and the second fails to connect, so both the normal path and the
  // one that builds an error message are covered.
  call({{"path", "/auth/login"}, {"body", {{"phone", "13800138000"}, {"password", "pa55-secret"}}},
        {"accessToken", "tok-secret"}});
  options.timeout = std::chrono::milliseconds(1);
  options.base_url = "http://127.0.0.1:9/api";
  call({{"path", "/auth/login"}, {"body", {{"password", "pa55-secret"}}}, {"accessToken", "tok-secret"}});
  // Fetching the captured text also ends the capture, so a failure below is printed as usual.
  const auto out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("pa55-secret"), std::string::npos) << out;
  EXPECT_EQ(out.find("tok-secret"), std::string::npos) << out;
}

TEST_F(Proxy, AHeaderBreakInTheTokenIsRefusedUnsent) {
  // Sent as it stands, the token would end the Authorization line and begin a header of its own.
  // The refusal must not repeat the token either, which the last check looks for.
  auto broken = call({{"path", "/auth/me"}, {"method", "GET"}, {"accessToken", "abc\r\nX-Evil: 1"}});
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(fake.hits().empty());
  EXPECT_EQ(broken.value.get<std::string>().find("abc"), std::string::npos);
}

}  // namespace
