/*
 * Drives HttpFake from outside, through real loopback HTTP requests, and checks both the answers
 * and what the fake recorded or declares in its settings. Each test builds its own fake on an
 * ephemeral port, so hits, added routes and overrides do not carry over between tests. Within a
 * test the order of requests matters, because the hit log is checked by count and by position.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include "app_config/setting_registry.hpp"
#include "fakes/http_fake.hpp"

namespace {

using tavelund::fakes::HttpFake;
using tavelund::fakes::Route;
using tavelund::fakes::RouteOverride;

TEST(RouteFiles, EveryFileLoadsWithUniqueNamesAndPrefixedPaths) {
  HttpFake fake;  // throws on a broken file or a repeated name
  // Without this an empty route list would let the loop below pass with nothing checked.
  EXPECT_FALSE(fake.file_routes().empty());
  for (const auto& route : fake.file_routes()) {
    EXPECT_EQ(route.path.front(), '/') << route.name;
  }
  // settings() returns by value; binding the loop's range to its member keeps the temporary alive
  // until the loop ends.
  for (const auto& [key, value] : fake.settings().values) {
    EXPECT_EQ(value.find("{base}"), std::string::npos) << key;
  }
}

TEST(HttpFake, RoutesByPathAndQueryLogsHitsAndAnswersPreflights) {
  HttpFake fake;
  httplib::Client client("127.0.0.1", fake.port());

  auto by_query = client.Get("/samples/json?secid=1.600519&fields=f57%2Cf58", {{"Referer", "https://r.example"}});
  // A result is true once a response arrived, whatever its status, so a 404 passes this too.
  // ASSERT stops the test before a missing response is dereferenced.
  ASSERT_TRUE(by_query);
  EXPECT_EQ(by_query->status, 200);
  EXPECT_NE(by_query->body.find("贵州茅台"), std::string::npos);
  EXPECT_EQ(by_query->get_header_value("Content-Type"), "application/json; charset=utf-8");

  // Same path, different secid: another route answers, which is why hits_for() below finds one hit
  // rather than two.
  auto other = client.Get("/samples/json?secid=0.000001");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, R"({"data":null,"rc":0})");

  auto gbk = client.Get("/samples/gbk");
  ASSERT_TRUE(gbk);
  EXPECT_NE(gbk->body.find("\"\xB9\xF3\xD6\xDD\xC3\xA9\xCC\xA8,"), std::string::npos);  // raw GBK bytes

  auto missing = client.Get("/nowhere?x=1");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  httplib::Headers preflight_headers = {{"Origin", "tavelund://localhost"},
                                        {"Access-Control-Request-Method", "POST"},
                                        {"Access-Control-Request-Headers", "content-type"}};
  auto preflight = client.Options("/samples/cors", preflight_headers);
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "content-type");
  auto post = client.Post("/samples/cors", "{}", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 201);
  EXPECT_EQ(post->get_header_value("Access-Control-Allow-Origin"), "*");
  auto no_cors = client.Options("/samples/json");
  ASSERT_TRUE(no_cors);
  EXPECT_EQ(no_cors->status, 404);

  const auto hits = fake.hits_for("samples.json-by-query");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].query, "secid=1.600519&fields=f57%2Cf58");
  EXPECT_EQ(hits[0].header("referer"), "https://r.example");
  // Four GETs, two OPTIONS and one POST: preflights and unmatched requests are logged as well.
  EXPECT_EQ(fake.hits().size(), 7u);
  // Index 3 is the fourth request, /nowhere, which no route answered.
  EXPECT_EQ(fake.hits()[3].route, "");
  fake.clear_hits();
  EXPECT_TRUE(fake.hits().empty());
}

TEST(HttpFake, TestRoutesAndOverridesComeFirst) {
  HttpFake fake;
  // No query is required here, so the route answers /samples/json with or without secid.
  fake.add_route({.name = "t.shadow", .service = "t", .path = "/samples/json", .status = 202, .body = "mine"});
  httplib::Client client("127.0.0.1", fake.port());
  auto res = client.Get("/samples/json?secid=1.600519");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 202);
  EXPECT_EQ(res->body, "mine");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");  // the server library's default

  fake.set_override("t.shadow", {.status = 503, .body = "busy", .headers = {{"Retry-After", "1"}}});
  res = client.Get("/samples/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, "busy");
  EXPECT_EQ(res->get_header_value("Retry-After"), "1");

  fake.set_override("t.shadow", {.drop = tavelund::fakes::Drop::Close});
  auto dropped = client.Get("/samples/json");
  // The streamed operands are evaluated only when the expectation fails, that is, when there is a
  // response to dereference.
  EXPECT_FALSE(dropped) << dropped->status << " " << dropped->body;
  fake.set_override("t.shadow", {.drop = tavelund::fakes::Drop::Reset});
  EXPECT_FALSE(client.Get("/samples/json"));
  fake.clear_overrides();
  res = client.Get("/samples/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 202);
}

TEST(HttpFake, SettingsPointDeclaredHostsAtTheFakeAndEveryOtherAddressAtAClosedLoopbackPort) {
  HttpFake fake;
  EXPECT_EQ(fake.settings().get("market.eastmoney.search_base", ""), fake.base_url() + "/eastmoney/searchapi");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(fake.settings().get("stock.tdx.server", "").rfind("127.0.0.1:", 0), 0u);

  // A fake whose route files are not where it looks serves none of them:
  // its settings still send every service to loopback, never to the
  // built-in hosts.
  HttpFake bare{std::filesystem::path(::testing::TempDir()) / "no-such-routes"};
  const auto settings = bare.settings();
  for (const auto& entry : app_config::setting_registry()) {
    using app_config::SettingKind;
    if (entry.kind == SettingKind::file || entry.kind == SettingKind::client_token) continue;
    const std::string value = settings.get(std::string(entry.key), "");
    const auto host = value.find("://") == std::string::npos ? 0 : value.find("://") + 3;
    EXPECT_EQ(value.substr(host, 10), "127.0.0.1:") << entry.key << " = " << value;
  }
  // Dropping the same ten characters leaves the port digits.
  httplib::Client client("127.0.0.1", std::stoi(settings.get("stock.tdx.server", "").substr(10)));
  const auto refused = client.Get("/");
  ASSERT_FALSE(refused);
  // Error::Connection means no connection was made, unlike a server that accepts and then drops
  // the request.
  EXPECT_EQ(refused.error(), httplib::Error::Connection);
}

}  // namespace
