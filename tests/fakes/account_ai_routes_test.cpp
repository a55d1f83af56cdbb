/*
 * Drives the fake account service's AI routes over HTTP as a signed-in user and checks the
 * replies. Page requests go through call() and chat(), while control() sets up or inspects the
 * service through its control routes. chat() keeps the raw chunks so that framing can be checked,
 * and events() turns the joined text into JSON payloads. Steps within a test build on each other,
 * since they share one conversation, one quota and one set of recorded facts.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/account_fake.hpp"
#include "fakes/signed_in_account.hpp"

namespace {

using nlohmann::json;
namespace account = tavelund::fakes::account;

struct AccountAi : tavelund::fakes::SignedInAccount {
  void SetUp() override {
    // Runs first because control() sends through the client the base fixture provides.
    SignedInAccount::SetUp();
    // Without the pause a streamed answer arrives at once instead of waiting before each delta.
    control("POST", "/ai", {{"delta_delay_ms", 0}});
  }

  json control(const std::string& method, const std::string& path, const json& body = nullptr) {
    // Anything other than GET is sent as a POST, whatever method is named.
    auto res = method == "GET" ? client.Get("/api/_fake" + path) : client.Post("/api/_fake" + path, body.dump(), "application/json");
    // Parsing does not throw: a reply that is not JSON gives a discarded value, and no reply at
    // all gives null.
    return res ? json::parse(res->body, nullptr, false) : json();
  }

  // The chat reply as it arrived: status, content type and the chunks.
  struct Streamed {
    int status = 0;
    std::string type;
    std::string encoding;
    std::vector<std::string> chunks;
    std::string text() const {
      std::string all;
      for (const auto& c : chunks) all += c;
      return all;
    }
  };

  Streamed chat(const json& body) {
    Streamed out;
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/ai/chat";
    req.headers = auth();
    req.set_header("Content-Type", "application/json");
    // As a web view asks: a compressed stream would arrive only at its end.
    req.set_header("Accept-Encoding", "gzip, deflate, br");
    req.body = body.dump();
    // Called as data arrives, which keeps the chunks apart; returning true lets the transfer go
    // on.
    req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
      out.chunks.emplace_back(data, size);
      return true;
    };
    auto res = client.send(req);
    if (res) {
      out.status = res->status;
      out.type = res->get_header_value("Content-Type");
      out.encoding = res->get_header_value("Content-Encoding");
      // Covers a body that ended up in the response instead of the receiver, so text() works
      // either way.
      if (out.chunks.empty() && !res->body.empty()) out.chunks.push_back(res->body);
    }
    return out;
  }

  static std::vector<json> events(const std::string& text) {
    std::vector<json> out;
    std::size_t at = 0;
    // Only text closed by a blank line counts as an event. The unfinished completion of a broken
    // stream has none, so it is left out.
    for (auto end = text.find("\r\n\r\n"); end != std::string::npos; at = end + 4, end = text.find("\r\n\r\n", at)) {
      const auto line = text.substr(at, end - at);
      // Skips comments such as ": stream open"; the 6 is the length of "data: ".
      if (line.starts_with("data: ")) out.push_back(json::parse(line.substr(6)));
    }
    return out;
  }
};

TEST_F(AccountAi, ChatStreamsDeltasAsChunkedEventsThenKeepsTheConversation) {
  const auto reply = chat({{"message", "今天大盘怎么样"}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.type, "text/event-stream");
  EXPECT_EQ(reply.encoding, "");
  EXPECT_GT(reply.chunks.size(), 3u);
  const auto all = events(reply.text());
  ASSERT_FALSE(all.empty());
  std::string grown;
  // Stops before the last event, which is the completion and has no delta.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) grown += all[i]["delta"].get<std::string>();
  const auto& done = all.back();
  EXPECT_EQ(done["done"], true);
  EXPECT_EQ(done["status"], "done");
  EXPECT_EQ(done["content"].get<std::string>(), grown);
  EXPECT_NE(grown.find("今天大盘怎么样"), std::string::npos);

  const auto history = call("GET", "/ai/history?limit=20");
  ASSERT_EQ(history["messages"].size(), 2u);
  EXPECT_EQ(history["messages"][1]["id"], done["id"]);
  EXPECT_EQ(history["has_more"], false);
  EXPECT_EQ(call("GET", "/ai/history?limit=1")["has_more"], true);
  // The cursor is the answer's own id and is exclusive, so only the question remains.
  EXPECT_EQ(call("GET", "/ai/history?limit=20&before=" + done["id"].dump())["messages"].size(), 1u);
  EXPECT_EQ(call("GET", "/ai/quota")["used"], 1);
}

TEST_F(AccountAi, DeepAnalysisQuestionsGetTheStructuredDocument) {
  // No stock member is sent, so the service has to take the stock from the deepFinancials bundle.
  const auto all = events(chat({{"message", "深度分析一下 600519"},
                                {"market_data", json::array({{{"kind", "deepFinancials"}, {"code", "600519"}, {"market", "sh"}, {"name", "贵州茅台"}}})}})
                              .text());
  // The content is itself JSON text inside the event, so it is parsed a second time.
  const auto doc = json::parse(all.back()["content"].get<std::string>());
  EXPECT_EQ(doc["kind"], "deep_analysis");
  EXPECT_EQ(doc["layers"].size(), 8u);
  EXPECT_EQ(doc["stock"]["code"], "600519");
}

TEST_F(AccountAi, QuotaScriptedRefusalsAndBrokenStreams) {
  // The broken answer uses up the limit of 1, which is why the next question is refused.
  control("POST", "/ai", {{"limit", 1}, {"break_next", 1}});
  const auto broken = chat({{"message", "问"}}).text();
  EXPECT_TRUE(broken.ends_with("\r\n"));
  EXPECT_FALSE(broken.ends_with("\r\n\r\n"));
  // Just the question is kept; the answer that broke off is not.
  EXPECT_EQ(call("GET", "/ai/history")["messages"].size(), 1u);

  const auto over = chat({{"message", "再问"}});
  EXPECT_EQ(over.status, 402);
  EXPECT_EQ(json::parse(over.text())["error"], "AI_QUOTA_EXCEEDED");

  control("POST", "/ai", {{"limit", 20}});
  // Scripted for one request: the first chat gets the 402 although quota is left, and the second
  // goes through.
  client.Post("/api/_fake/script", json{{"path", "/ai/chat"}, {"status", 402}, {"times", 1}}.dump(), "application/json");
  EXPECT_EQ(chat({{"message", "问"}}).status, 402);
  EXPECT_EQ(chat({{"message", "问"}}).status, 200);
  EXPECT_EQ(chat({{"message", ""}}).status, 400);
}

TEST_F(AccountAi, AlertFactsAreExplainedOnceAndInvalidOnesRefused) {
  const json item{{"rule_id", 7},        {"code", "600519"},     {"name", "贵州茅台"},
                  {"market", "sh"},      {"condition", "above"}, {"target_price", 1700},
                  {"actual_price", 1712}, {"change_percent", 1.2}, {"created_at", "2026-05-01T08:00:00Z"},
                  {"triggered_at", "2026-05-06T02:15:00Z"}};
  int status = 0;
  const auto reply = call("POST", "/ai/alert-facts", {{"items", {item}}}, &status);
  ASSERT_EQ(status, 200);
  const auto doc = json::parse(reply["message"]["content"].get<std::string>());
  EXPECT_EQ(doc["kind"], "price_alert_fact");
  EXPECT_EQ(doc["eventKey"].get<std::string>().size(), 64u);
  // The rule id went in as the number 7 and comes back as text.
  EXPECT_EQ(doc["items"][0]["ruleId"], "7");

  call("POST", "/ai/alert-facts", {{"items", {item}}}, &status);
  EXPECT_EQ(status, 409);
  json bad = item;
  // Rule and trigger time still match the accepted item, so getting 400 and not 409 shows that
  // validation comes before the duplicate check.
  bad["target_price"] = 0;
  call("POST", "/ai/alert-facts", {{"items", {bad}}}, &status);
  EXPECT_EQ(status, 400);
  // Only the accepted batch added a message.
  EXPECT_EQ(call("GET", "/ai/history")["messages"].size(), 1u);
}

TEST_F(AccountAi, BriefingsSnapshotAndAcknowledgement) {
  control("POST", "/ai/briefings", {{"day", "2026-05-06"}, {"slot", "am"}, {"title", "早盘"}});
  // A second day, so that the query below proves the filter by day.
  control("POST", "/ai/briefings", {{"day", "2026-05-05"}, {"slot", "close"}});
  auto today = call("GET", "/ai/briefings?day=2026-05-06")["briefings"];
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(today[0]["unread"], true);
  call("POST", "/ai/briefings/mark-read", {{"day", "2026-05-06"}, {"slot", "am"}});
  EXPECT_EQ(call("GET", "/ai/briefings?day=2026-05-06")["briefings"][0]["unread"], false);

  int status = 0;
  call("PUT", "/ai/watchlist-snapshot", {{"codes", {"sh600519", "sz000858"}}, {"user_added_stock", true}}, &status);
  EXPECT_EQ(status, 200);
  call("POST", "/ai/ack-disclaimer");
  control("POST", "/ai/messages", {{"content", "早先的回答"}});
  EXPECT_EQ(call("GET", "/ai/history")["messages"][0]["content"], "早先的回答");
  const auto seen = control("GET", "/ai");
  EXPECT_EQ(seen["snapshot"]["codes"].size(), 2u);
  EXPECT_EQ(seen["acknowledged"], true);

  // Kept for the end, because signed-in requests after this one would carry the bad token too.
  token = "bad";
  call("GET", "/ai/quota", nullptr, &status);
  EXPECT_EQ(status, 401);
}

}  // namespace
