/*
 * Drives the fake account service over real HTTP on the loopback address and checks what clients
 * depend on: statuses, error codes, paging, CORS headers and recorded requests. The fixture is
 * built anew for each test, so a test signs in for itself and starts on its own fake. Tests of
 * signed-in routes first take a token from a login, then pass it to `send`. Paths under `/_fake`
 * steer or inspect the service, and the last test adds a route of its own through a module
 * registered before the tests run.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/account_fake.hpp"
#include "fakes/http_fake.hpp"

namespace {

using nlohmann::json;
using tavelund::fakes::HttpFake;
namespace account = tavelund::fakes::account;

struct Account : ::testing::Test {
  HttpFake fake;
  // Must stay below `fake`: members are initialized in order of declaration, and this one reads
  // the port of a fake already built.
  httplib::Client client{"127.0.0.1", fake.port()};

  // A request that gets no answer returns JSON null and leaves `*status` as it was, so a status
  // reused across calls may still be that of an earlier one. An empty token sends no Authorization
  // header at all. A body that is not JSON comes back as a discarded value instead of throwing.
  json post(const std::string& path, const json& body, const std::string& token = "", int* status = nullptr) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto res = client.Post("/api" + path, headers, body.dump(), "application/json");
    if (!res) return nullptr;
    if (status) *status = res->status;
    return json::parse(res->body, nullptr, false);
  }
  // Any method other than GET and PUT goes out as POST, and a GET drops `body`. Unlike in `post`,
  // `status` must not be null here, and the Authorization header is sent whatever the token is.
  json send(const std::string& method, const std::string& path, const json& body, const std::string& token,
            int* status) {
    httplib::Headers headers{{"Authorization", "Bearer " + token}};
    auto res = method == "GET"   ? client.Get("/api" + path, headers)
               : method == "PUT" ? client.Put("/api" + path, headers, body.dump(), "application/json")
                                 : client.Post("/api" + path, headers, body.dump(), "application/json");
    if (!res) return nullptr;
    *status = res->status;
    return json::parse(res->body, nullptr, false);
  }
  std::string demo_token() {
    // The conversion to a string throws when the login gave no token, so a test stops here rather
    // than going on with an empty one.
    return post("/auth/login", {{"phone", account::kDemoPhone}, {"password", account::kDemoPassword}})["session"]
        ["access_token"];
  }
};

TEST_F(Account, DeclaresItsBaseAndSignsTheDemoUserIn) {
  // The declared base includes the `/api` prefix, which the fixture's helpers put before each
  // path.
  EXPECT_EQ(fake.settings().values.at("account.base_url"), fake.base_url() + "/api");

  int status = 0;
  auto wrong = post("/auth/login", {{"phone", account::kDemoPhone}, {"password", "nope"}}, "", &status);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(wrong["error"], "AUTH_INVALID_CREDENTIALS");
  EXPECT_TRUE(wrong["trace_id"].is_string());

  auto login = post("/auth/login", {{"phone", account::kDemoPhone}, {"password", account::kDemoPassword}}, "", &status);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(login["user"]["id"], account::kDemoUserId);
  EXPECT_EQ(login["user"]["needs_phone_binding"], false);
  const std::string token = login["session"]["access_token"];
  EXPECT_GT(login["session"]["expires_at"].get<long long>(), 0);

  auto me = send("GET", "/auth/me", nullptr, token, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(me["user"]["phone"], account::kDemoPhone);
  send("GET", "/auth/me", nullptr, "unknown", &status);
  EXPECT_EQ(status, 401);
}

TEST_F(Account, RegistersWithTheSmsCodeAndResetsPasswords) {
  int status = 0;
  EXPECT_EQ(post("/auth/sms/send", {{"phone", "13900000000"}, {"scene", "register"}}, "", &status)["ok"], true);
  // A wrong code must leave the phone unregistered and the right code usable: the next call
  // registers the same phone.
  auto bad_code = post("/auth/register", {{"phone", "13900000000"}, {"code", "000000"}, {"password", "abcdef"}}, "",
                       &status);
  EXPECT_EQ(bad_code["error"], "AUTH_SMS_CODE_INVALID");
  auto made = post("/auth/register", {{"phone", "13900000000"}, {"code", "123456"}, {"password", "abcdef"}}, "",
                   &status);
  ASSERT_EQ(status, 200);
  EXPECT_TRUE(made["session"]["access_token"].is_string());
  EXPECT_EQ(post("/auth/register", {{"phone", "13900000000"}, {"code", "123456"}, {"password", "abcdef"}}, "",
                 &status)["error"],
            "AUTH_PHONE_EXISTS");

  // The code is accepted again here and for the SMS login below, with no further send in between.
  // The key is `newPassword`, in another style than the rest of the fields.
  post("/auth/reset-password", {{"phone", "13900000000"}, {"code", "123456"}, {"newPassword", "ghijkl"}}, "", &status);
  EXPECT_EQ(status, 200);
  post("/auth/login", {{"phone", "13900000000"}, {"password", "ghijkl"}}, "", &status);
  EXPECT_EQ(status, 200);
  post("/auth/login-sms", {{"phone", "13900000000"}, {"code", "123456"}}, "", &status);
  EXPECT_EQ(status, 200);
}

TEST_F(Account, CloudWatchlistRefusesAStaleStampWithTheCurrentList) {
  const auto token = demo_token();
  int status = 0;
  auto current = send("GET", "/watchlist", nullptr, token, &status);
  ASSERT_EQ(status, 200);
  ASSERT_EQ(current["codes"].size(), 3u);
  // Kept as the stamp of the three-code list. The first PUT matches it and is taken; the second
  // sends it again, when it is already out of date.
  const std::string stamp = current["updated_at"];

  json item = current["codes"][0];
  auto saved = send("PUT", "/watchlist", {{"codes", {item}}, {"updated_at", stamp}, {"schema_version", 2}}, token,
                    &status);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(saved["codes"].size(), 1u);
  EXPECT_NE(saved["updated_at"], stamp);

  auto conflict = send("PUT", "/watchlist", {{"codes", json::array()}, {"updated_at", stamp}}, token, &status);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(conflict["error"], "WATCHLIST_CONFLICT");
  // One code, not zero: the refused empty list changed nothing, and the answer carries the list
  // and stamp a client needs to try again.
  EXPECT_EQ(conflict["codes"].size(), 1u);
  EXPECT_EQ(conflict["updated_at"], saved["updated_at"]);
}

TEST_F(Account, SupersededAndExpiredSessionsAreRefused) {
  const auto token = demo_token();
  int status = 0;
  post("/_fake/supersede", json::object(), "", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(send("GET", "/watchlist", nullptr, token, &status)["error"], "AUTH_SESSION_SUPERSEDED");
  EXPECT_EQ(status, 401);

  // The first token already answers as superseded, so expiry needs a new sign-in to show its own
  // error.
  const auto fresh = demo_token();
  post("/_fake/expire", json::object());
  EXPECT_EQ(send("GET", "/auth/me", nullptr, fresh, &status)["error"], "AUTH_TOKEN_EXPIRED");
}

TEST_F(Account, MessagesPageByCursorAndMarkReadOnce) {
  const auto token = demo_token();
  int status = 0;
  auto first = send("GET", "/messages?limit=2", nullptr, token, &status);
  ASSERT_EQ(first["messages"].size(), 2u);
  EXPECT_EQ(first["has_more"], true);
  // Three messages at two a page make pages of 2 and 1. The cursor goes into the query unescaped,
  // so it must hold only characters that are valid there.
  auto rest = send("GET", "/messages?limit=2&cursor=" + first["next_cursor"].get<std::string>(), nullptr, token,
                   &status);
  ASSERT_EQ(rest["messages"].size(), 1u);
  EXPECT_EQ(rest["has_more"], false);
  // Ids fall across the page boundary: the first of the second page is below the last of the
  // first.
  EXPECT_LT(rest["messages"][0]["id"], first["messages"][1]["id"]);

  EXPECT_EQ(send("GET", "/messages/unread-count", nullptr, token, &status)["unread_count"], 3);
  // Of the two ids only the real message counts, so `marked` is 1 and the unread count goes from 3
  // to 2.
  auto marked = send("POST", "/messages/mark-read", {{"ids", {first["messages"][0]["id"], 999}}}, token, &status);
  EXPECT_EQ(marked["marked"], 1);
  EXPECT_TRUE(marked["read_at"].is_string());
  EXPECT_EQ(send("GET", "/messages/unread-count", nullptr, token, &status)["unread_count"], 2);
}

TEST_F(Account, AnswersPreflightsOfTheAppOriginOnly) {
  auto ok = client.Options("/api/watchlist", {{"Origin", "tavelund://localhost"},
                                              {"Access-Control-Request-Method", "PUT"},
                                              {"Access-Control-Request-Headers", "authorization,content-type"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 204);
  EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), "tavelund://localhost");
  EXPECT_NE(ok->get_header_value("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
  EXPECT_NE(ok->get_header_value("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);

  auto other = client.Options("/api/watchlist", {{"Origin", "https://elsewhere.example"}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
  // httplib gives an empty string for a header that is absent.
  EXPECT_EQ(other->get_header_value("Access-Control-Allow-Origin"), "");

  // Sent without a token and with its status unchecked: what matters is that a plain answer, not
  // just a preflight, names the allowed origin.
  auto get = client.Get("/api/messages/unread-count", {{"Origin", "tavelund://localhost"}});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), "tavelund://localhost");
}

TEST_F(Account, ScriptsAnswersAndRecordsRequests) {
  int status = 0;
  // The scripted path leaves out `/api`. With `times` at 1 the first collect gets 503 and the
  // second is answered normally.
  post("/_fake/script", {{"path", "/analytics/collect"}, {"status", 503}, {"times", 1}});
  post("/analytics/collect", {{"events", json::array()}}, "", &status);
  EXPECT_EQ(status, 503);
  post("/analytics/collect", {{"events", {{{"event", "login"}}}}}, "tok", &status);
  EXPECT_EQ(status, 200);

  auto recorded = client.Get("/api/_fake/requests?path=/analytics/collect");
  ASSERT_TRUE(recorded);
  auto requests = json::parse(recorded->body)["requests"];
  // Both requests are recorded, oldest first, including the one answered by the script.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["authorization"], "Bearer tok");
  EXPECT_EQ(requests[1]["body"]["events"][0]["event"], "login");

  auto batches = json::parse(client.Get("/api/_fake/analytics")->body)["batches"];
  // Only the accepted request became a batch; the one answered with 503 did not.
  EXPECT_EQ(batches.size(), 1u);
}

// Another area's module: same state, same token check.
const bool module_registered = account::register_account_routes("test-module", [](account::Routes& routes) {
  // The handler reads `call.user` without a check, relying on `signed_in` to turn away requests
  // without a valid token before it runs.
  routes.add("GET", "/test/whoami", account::Access::signed_in, [](account::Call& call) {
    account::Reply reply;
    reply.body["id"] = call.user->id;
    reply.body["users"] = call.state.users.size();
    // Counts the calls that reach the handler, in a slot of the service's state picked by type.
    ++call.state.slot<int>();
    return reply;
  });
});

TEST_F(Account, RouteModulesShareTheStateAndTheTokenCheck) {
  ASSERT_TRUE(module_registered);
  int status = 0;
  send("GET", "/test/whoami", nullptr, "bad", &status);
  EXPECT_EQ(status, 401);
  auto mine = send("GET", "/test/whoami", nullptr, demo_token(), &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(mine["id"], account::kDemoUserId);
  auto* service = account::account_service(fake);
  ASSERT_NE(service, nullptr);
  // Held to the end of the test, since the state is shared with the thread that serves requests.
  auto lock = service->state().lock();
  // Two requests were sent, but the one with the bad token never reached the handler.
  EXPECT_EQ(service->state().slot<int>(), 1);
}

}  // namespace
