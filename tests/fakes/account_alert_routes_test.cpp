/*
 * Drives the alert and anomaly routes of the fake account service over HTTP as a signed-in user.
 * Requests mostly go through the fixture's call helper, which hands back the JSON reply and, when
 * given a pointer, the status. One test takes a single price rule from creation to deletion, so
 * its steps depend on their order. The others fill the anomaly feed, by control posts or from the
 * demo market under a set clock, and check paging, read marks and repeated reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/account_fake.hpp"
#include "fakes/demo_market.hpp"
#include "fakes/signed_in_account.hpp"

namespace {

using nlohmann::json;
namespace account = tavelund::fakes::account;

using AccountAlerts = tavelund::fakes::SignedInAccount;

TEST_F(AccountAlerts, RulesLiveThroughCreateTriggerReEnableEditAndDelete) {
  int status = 0;
  auto created = call("POST", "/alerts", {{"code", "600519"}, {"target_price", 1700}, {"condition", "above"}, {"note", nullptr}});
  // The id is turned into text because it is spliced into the later paths; get throws if the reply
  // holds no number there, which ends the test at once.
  const auto id = std::to_string(created["rule"]["id"].get<long long>());
  EXPECT_EQ(created["rule"]["status"], "enabled");
  EXPECT_EQ(created["rule"]["user_id"], account::kDemoUserId);

  // A target price of zero must be refused, so the rule made above stays the only one in the lists
  // read below.
  call("POST", "/alerts", {{"code", "600519"}, {"target_price", 0}, {"condition", "above"}}, &status);
  EXPECT_EQ(status, 400);

  // The first report confirms the hit; a second one finds it triggered already.
  auto first = call("POST", "/alerts/" + id + "/trigger", {{"price", 1701}, {"triggered_at", "2024-05-06T02:00:00Z"}});
  // Five seconds later and at another price, this report must change nothing: affected is 0, and
  // the listed price stays 1701, not 1702.
  auto second = call("POST", "/alerts/" + id + "/trigger", {{"price", 1702}, {"triggered_at", "2024-05-06T02:00:05Z"}});
  EXPECT_EQ(first["affected"], 1);
  EXPECT_EQ(second["affected"], 0);
  EXPECT_EQ(call("GET", "/alerts/enabled")["rules"].size(), 0u);
  auto listed = call("GET", "/alerts")["rules"][0];
  EXPECT_EQ(listed["status"], "triggered");
  EXPECT_EQ(listed["triggered_price"], 1701);

  EXPECT_EQ(call("POST", "/alerts/" + id + "/re-enable")["rule"]["triggered_at"], nullptr);
  auto edited = call("PATCH", "/alerts/" + id, {{"target_price", 1600.5}, {"condition", "below"}, {"note", "加仓"}});
  EXPECT_EQ(edited["rule"]["condition"], "below");
  // A body with status alone is accepted too, so an edit need not repeat the price or condition.
  EXPECT_EQ(call("PATCH", "/alerts/" + id, {{"status", "disabled"}})["rule"]["status"], "disabled");

  call("DELETE", "/alerts/" + id, nullptr, &status);
  EXPECT_EQ(status, 200);
  auto gone = call("DELETE", "/alerts/" + id, nullptr, &status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(gone["error"], "ALERTS_RULE_NOT_FOUND");
  EXPECT_TRUE(call("GET", "/alerts")["rules"].empty());

  // Replaces the fixture's token, so this check stays last: later calls in this test would get 401
  // as well.
  token = "bad";
  call("GET", "/alerts", nullptr, &status);
  EXPECT_EQ(status, 401);
}

TEST_F(AccountAlerts, AnomalyFeedPagesNewestFirstAndMarksRead) {
  for (const char* code : {"600519", "000001", "300750"}) {
    client.Post("/api/_fake/anomaly", json{{"code", code}, {"summary", std::string(code) + " 急涨"}}.dump(),
                "application/json");
  }
  auto page = call("GET", "/anomaly/alerts?days=30&limit=2");
  // ASSERT, as the next lines index into the page. The last code posted, 300750, must come first.
  ASSERT_EQ(page["alerts"].size(), 2u);
  EXPECT_EQ(page["alerts"][0]["code"], "300750");
  EXPECT_EQ(page["has_more"], true);
  EXPECT_TRUE(page["since_day"].is_string());
  // dump() writes a numeric cursor as bare digits, fit for the query. Three items at two a page
  // leave one here.
  auto rest = call("GET", "/anomaly/alerts?days=30&limit=2&before=" + page["next_before"].dump());
  ASSERT_EQ(rest["alerts"].size(), 1u);
  EXPECT_EQ(rest["has_more"], false);
  EXPECT_EQ(rest["next_before"], nullptr);

  const auto first_id = page["alerts"][0]["id"];
  // Two ids are sent but 999 belongs to no item, so marked counts 1: it tells the items changed,
  // not the ids received.
  EXPECT_EQ(call("POST", "/anomaly/mark-read", {{"ids", {first_id, 999}}})["marked"], 1);
  EXPECT_EQ(call("GET", "/anomaly/alerts?days=30&limit=1")["alerts"][0]["unread"], false);
}

TEST_F(AccountAlerts, TheDemoMarketsMovesOfWatchedStocksJoinTheFeedOnceEach) {
  namespace demo = tavelund::fakes::demo;
  tavelund::fakes::install_demo_anomalies(fake);
  // 2026-12-16 (a Wednesday) in Shanghai: at the open nothing has moved yet; by 10:30 every watched stock has.
  const std::int64_t open = demo::day_of_date(2026, 12, 16) * 86400 + 90 * 60;
  // The time is 90 minutes past midnight UTC, which is 09:30 in Shanghai, eight hours ahead.
  demo::set_clock(open);
  EXPECT_TRUE(call("GET", "/anomaly/alerts?days=30&limit=100")["alerts"].empty());
  demo::set_clock(open + 3600);
  const auto first = call("GET", "/anomaly/alerts?days=30&limit=100")["alerts"];
  // The clock is set by a free function, not through the fixture, so it is put back before the
  // loop below, where get can throw.
  demo::set_clock(std::nullopt);
  std::set<std::string> codes;
  for (const auto& item : first) {
    codes.insert(item["code"].get<std::string>());
    EXPECT_EQ(item["unread"], true);
    // created_at is in UTC: 09:30 to 10:30 in Shanghai is 01:30 to 02:30, hence an hour that
    // starts with 0.
    EXPECT_TRUE(item["created_at"].get<std::string>().starts_with("2026-12-16T0")) << item["created_at"];
  }
  EXPECT_EQ(codes, (std::set<std::string>{"600519", "000858", "601318"}));
  // Read again (here at the real clock, another day): the morning's items are not added twice.
  auto again = call("GET", "/anomaly/alerts?days=30&limit=100")["alerts"];
  std::set<json> ids;
  for (const auto& item : again) EXPECT_TRUE(ids.insert(item["id"]).second) << item;
  for (const auto& item : first) EXPECT_TRUE(ids.contains(item["id"])) << item;
  // Comparing ids would not notice a morning move added again under a new id; counting that day's
  // items does.
  EXPECT_EQ(std::count_if(again.begin(), again.end(),
                          [](const json& item) { return item["created_at"].get<std::string>().starts_with("2026-12-16"); }),
            static_cast<std::ptrdiff_t>(first.size()));
}

}  // namespace
