// The account service's state kept in a file between runs (the demo's
// services): a second service on the same file comes back with the sign-in,
// the edits, the alerts and the AI conversation of the first.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/account_fake.hpp"
#include "fakes/http_fake.hpp"
#include "framework/json_depth.hpp"

namespace {

using nlohmann::json;
using tavelund::fakes::HttpFake;
namespace account = tavelund::fakes::account;

struct ServiceRun {
  HttpFake fake;
  httplib::Client client{"127.0.0.1", fake.port()};

  explicit ServiceRun(const std::filesystem::path& file) {
    account::account_service(fake)->keep_state_in(file);
    client.set_read_timeout(60, 0);  // an answer late behind a write fails only after this
  }

  json call(const std::string& method, const std::string& path, const json& body, const std::string& token,
            int* status = nullptr) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    const std::string at = "/api" + path;
    auto res = method == "GET"   ? client.Get(at, headers)
               : method == "PUT" ? client.Put(at, headers, body.dump(), "application/json")
                                 : client.Post(at, headers, body.dump(), "application/json");
    if (!res) return nullptr;
    if (status) *status = res->status;
    return json::parse(res->body, nullptr, false);
  }
};

// The kept file once it holds what `holds` looks for (or as it is after a
// generous deadline): a change is written soon after its answer.
json kept_file_once(const std::filesystem::path& file, const std::function<bool(const json&)>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::ifstream in(file);
    auto kept = json::parse(in, nullptr, false);
    if ((!kept.is_discarded() && holds(kept)) || std::chrono::steady_clock::now() > deadline) return kept;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct KeptState : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("account-kept-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                               "-" + std::to_string(::getpid()));
  std::filesystem::path file = dir / "account.json";
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(KeptState, ASecondRunComesBackSignedInWithTheEditsOfTheFirst) {
  std::string token;
  json edited;
  {
    ServiceRun first(file);
    token = first.call("POST", "/auth/login", {{"phone", account::kDemoPhone}, {"password", account::kDemoPassword}},
                       "")["session"]["access_token"];
    const auto list = first.call("GET", "/watchlist", nullptr, token);
    edited = list["codes"];
    edited.push_back({{"market", "sz"}, {"symbol", "000001"}, {"code", "000001"}, {"order", 3}});
    first.call("PUT", "/watchlist", {{"codes", edited}, {"updated_at", list["updated_at"]}}, token);
    first.call("POST", "/alerts", {{"code", "000001"}, {"condition", "above"}, {"target_price", 12.5}}, token);
    first.call("POST", "/ai/ack-disclaimer", json::object(), token);
    first.call("POST", "/auth/register", {{"phone", "13900000000"}, {"code", "123456"}, {"password", "abcdef"}}, "");
  }
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
      << "the file holds sessions";

  ServiceRun second(file);
  int status = 0;
  EXPECT_EQ(second.call("GET", "/auth/me", nullptr, token, &status)["user"]["phone"], account::kDemoPhone);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(second.call("GET", "/watchlist", nullptr, token)["codes"], edited);
  const auto rules = second.call("GET", "/alerts", nullptr, token)["rules"];
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["target_price"], 12.5);
  EXPECT_EQ(second.call("GET", "/_fake/ai", nullptr, "")["acknowledged"], true);
  EXPECT_EQ(second.call("POST", "/auth/login", {{"phone", "13900000000"}, {"password", "abcdef"}}, "", &status)
                ["user"]["phone"],
            "13900000000");
  // Ids and stamps go on from where they were: a new rule is not a second "1".
  const auto next = second.call("POST", "/alerts", {{"code", "600519"}, {"condition", "below"}, {"target_price", 9}},
                                token)["rule"];
  EXPECT_EQ(next["id"], rules[0]["id"].get<int>() + 1);
  // Three seeded messages, unchanged, and no second seeding.
  EXPECT_EQ(second.call("GET", "/messages", nullptr, token)["messages"].size(), 3u);
}

TEST_F(KeptState, AFileThatCannotBeReadBackIsRefusedAndLeftAsItWas) {
  for (const char* text : {"{", "[]", R"({"core": {"users": 7}, "modules": {}})"}) {
    std::ofstream(file, std::ios::trunc) << text;
    HttpFake fake;
    EXPECT_THROW(account::account_service(fake)->keep_state_in(file), account::KeptStateError) << text;
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
}

// What a disk, a crash or a person can leave at the file's name is refused
// at once with its reason, the thing itself left as it was: a state nested
// deeper than a copy of it can recurse, a folder, and a pipe that would
// block the read for good.
TEST_F(KeptState, WhatIsNoFileOrNestsTooDeepIsRefusedAtOnceWithItsReason) {
  const std::string deep = R"({"core": {"users": )" + std::string(100000, '[') + std::string(100000, ']') +
                           R"(}, "modules": {}})";
  const struct {
    const char* name;
    std::function<void()> make;
    const char* said;
  } cases[] = {
      {"nested 100 000 deep", [&] { std::ofstream(file, std::ios::trunc) << deep; }, "nested deeper than 256 levels"},
      {"a folder", [&] { std::filesystem::create_directory(file); }, "it is a folder"},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "it is not a file"},
      {"a link", [&] { std::filesystem::create_symlink(dir / "elsewhere", file); }, "it is a link"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(file);
    c.make();
    const auto type = std::filesystem::symlink_status(file).type();
    HttpFake fake;
    try {
      account::account_service(fake)->keep_state_in(file);
      ADD_FAILURE() << c.name << " was taken";
    } catch (const account::KeptStateError& e) {
      EXPECT_NE(std::string(e.what()).find("cannot use the kept state " + file.string() + ": " + c.said),
                std::string::npos)
          << c.name << ": " << e.what();
    }
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), type) << c.name;
  }
}

std::string sign_in(ServiceRun& run) {
  return run.call("POST", "/auth/login", {{"phone", account::kDemoPhone}, {"password", account::kDemoPassword}},
                  "")["session"]["access_token"];
}

json rule(int n) { return {{"code", "600519"}, {"condition", "above"}, {"target_price", 100 + n}}; }

// The state is written outside its lock: while a write waits, reads and
// further changes are answered, and the newest state reaches the file
// once the write goes on, without a stop.
TEST_F(KeptState, RequestsAreAnsweredWhileTheStateIsWrittenAndTheNewestReachesTheFile) {
  ServiceRun run(file);
  std::mutex mutex;
  std::condition_variable cv;
  bool writing = false, released = false;
  account::account_service(run.fake)->before_each_kept_state_write([&] {
    std::unique_lock lock(mutex);
    writing = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  struct Release {
    std::function<void()> go;
    ~Release() { go(); }
  } release{[&] {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }};
  const auto token = sign_in(run);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return writing; })) << "no write after a change";
  }
  int status = 0;
  EXPECT_EQ(run.call("GET", "/auth/me", nullptr, token, &status)["user"]["phone"], account::kDemoPhone);
  EXPECT_EQ(status, 200);
  for (int n = 0; n < 3; ++n) {
    run.call("POST", "/alerts", rule(n), token, &status);
    EXPECT_EQ(status, 200);
  }
  // What the file holds meanwhile is the state of before, whole.
  std::ifstream in(file);
  EXPECT_EQ(json::parse(in)["core"]["sessions"], json::array());
  release.go();
  const auto kept = kept_file_once(file, [](const json& k) {
    return k["modules"]["alerts"]["rules"].contains(account::kDemoUserId) &&
           k["modules"]["alerts"]["rules"][account::kDemoUserId].size() == 3;
  });
  EXPECT_EQ(kept["modules"]["alerts"]["rules"][account::kDemoUserId].size(), 3u) << kept["modules"].dump();
  EXPECT_EQ(kept["core"]["sessions"].size(), 1u);
}

// Changes from many clients at once all reach the file, in the end and at
// the stop, and whoever reads the file meanwhile finds it whole.
TEST_F(KeptState, ChangesFromManyClientsAreAllKeptAndTheFileIsAlwaysWhole) {
  constexpr int kClients = 4, kEach = 25;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, broken{0};
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(file);
      if (!in) continue;
      if (json::parse(in, nullptr, false).is_discarded()) ++broken;
      ++reads;
    }
  });
  std::string token;
  {
    ServiceRun run(file);
    token = sign_in(run);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", run.fake.port());
        client.set_read_timeout(60, 0);
        for (int n = 0; n < kEach; ++n) {
          auto res = client.Post("/api/alerts", {{"Authorization", "Bearer " + token}}, rule(c * kEach + n).dump(),
                                 "application/json");
          EXPECT_TRUE(res && res->status == 200);
        }
      });
    }
    for (auto& client : clients) client.join();
    const auto kept = kept_file_once(file, [&](const json& k) {
      return k["modules"]["alerts"]["rules"].contains(account::kDemoUserId) &&
             k["modules"]["alerts"]["rules"][account::kDemoUserId].size() == kClients * kEach;
    });
    EXPECT_EQ(kept["modules"]["alerts"]["rules"][account::kDemoUserId].size(), std::size_t{kClients * kEach});
    // The last change just before the stop.
    run.call("POST", "/alerts", rule(-1), token);
  }
  done = true;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(broken, 0);
  ServiceRun again(file);
  EXPECT_EQ(again.call("GET", "/alerts", nullptr, token)["rules"].size(), std::size_t{kClients * kEach + 1});
}

// A value nested `levels` deep: [[...]].
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// What a request may keep is accepted up to the body's nesting limit and
// kept below the state's own levels; the state it leaves starts the next
// run with each value whole.
TEST_F(KeptState, BodiesAtTheNestingLimitAreKeptAndTheNextRunStartsOnThem) {
  const auto limit = account::kKeptStateMaxDepth - account::kKeptStateRoom;
  ASSERT_EQ(limit, 256u);
  std::string token;
  account::Json first_kept;
  {
    ServiceRun first(file);
    token = first.call("POST", "/auth/login", {{"phone", account::kDemoPhone}, {"password", account::kDemoPassword}},
                       "")["session"]["access_token"];
    const auto updated_at = first.call("GET", "/watchlist", nullptr, token)["updated_at"];
    // Each body nests `limit` deep in all.
    const struct {
      const char* method;
      const char* path;
      json body;
    } bodies[] = {
        {"PUT", "/ai/watchlist-snapshot", {{"codes", json::parse(nested(limit - 1))}}},
        {"PUT", "/watchlist",
         {{"codes", json::array({{{"market", "sz"}, {"symbol", "000001"}, {"extra", json::parse(nested(limit - 3))}}})},
          {"updated_at", updated_at}}},
        {"POST", "/_fake/ai/briefings", {{"day", "2026-03-30"}, {"slot", "open"}, {"points", json::parse(nested(limit - 1))}}},
    };
    for (const auto& b : bodies) {
      ASSERT_EQ(framework::nesting_depth(b.body.dump()), limit) << b.path;
      int status = 0;
      first.call(b.method, b.path, b.body, token, &status);
      EXPECT_EQ(status, 200) << b.path;
    }
    first_kept = account::account_service(first.fake)->kept_state();
  }
  std::ifstream in(file);
  ASSERT_GT(framework::nesting_depth(std::string(std::istreambuf_iterator<char>(in), {})), limit);
  HttpFake fake;
  ASSERT_NO_THROW(account::account_service(fake)->keep_state_in(file));
  const auto kept = account::account_service(fake)->kept_state();
  EXPECT_EQ(kept["core"]["watchlists"], first_kept["core"]["watchlists"]);
  EXPECT_EQ(kept["modules"]["ai"]["snapshots"], first_kept["modules"]["ai"]["snapshots"]);
  EXPECT_EQ(kept["modules"]["ai"]["briefings"], first_kept["modules"]["ai"]["briefings"]);
  EXPECT_EQ(kept["modules"]["ai"]["snapshots"][account::kDemoUserId]["codes"].dump(), nested(limit - 1));
}

// Items that the routes would read past (a feed item without its id, an item
// that is no object) are refused at start, with the file and the item named,
// rather than taken and failing every read of the feed afterwards.
TEST_F(KeptState, ItemsTheRoutesCannotReadAreRefusedAtStart) {
  json kept;
  {
    ServiceRun first(file);
    first.call("POST", "/_fake/anomaly", {{"code", "600519"}, {"summary", "放量上涨"}}, "");
    kept = kept_file_once(file, [](const json& k) {
      return k["modules"]["alerts"]["anomalies"].contains(account::kDemoUserId);
    });
  }
  auto& feed = kept["modules"]["alerts"]["anomalies"][account::kDemoUserId];
  ASSERT_EQ(feed.size(), 1u) << kept.dump();
  const struct {
    const char* name;
    std::function<void(json&)> spoil;
    const char* said;
  } cases[] = {
      {"a feed item without id", [](json& k) { k["modules"]["alerts"]["anomalies"][account::kDemoUserId][0].erase("id"); },
       "anomaly item 0 of u-demo has no \"id\""},
      {"a feed item that is a number", [](json& k) { k["modules"]["alerts"]["anomalies"][account::kDemoUserId][0] = 7; },
       "anomaly item 0 of u-demo is not an object"},
      {"a feed id that is text", [](json& k) { k["modules"]["alerts"]["anomalies"][account::kDemoUserId][0]["id"] = "1"; },
       "is not an integer"},
      {"a rule that is a list", [](json& k) { k["modules"]["alerts"]["rules"]["u-demo"] = json::array({json::array()}); },
       "alert rule 0 of u-demo is not an object"},
      {"an AI message without id", [](json& k) { k["modules"]["ai"]["messages"]["u-demo"] = json::array({{{"role", "user"}}}); },
       "AI message 0 of u-demo has no \"id\""},
      {"a briefing without its day", [](json& k) { k["modules"]["ai"]["briefings"]["u-demo"] = json::array({json::object()}); },
       "AI briefing 0 of u-demo has no \"day\""},
  };
  for (const auto& c : cases) {
    json spoiled = kept;
    c.spoil(spoiled);
    std::ofstream(file, std::ios::trunc) << spoiled.dump();
    HttpFake fake;
    try {
      account::account_service(fake)->keep_state_in(file);
      ADD_FAILURE() << c.name << " was taken";
    } catch (const account::KeptStateError& e) {
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// The state is written through a file of its own: a partial file that is a
// link to elsewhere is replaced, and what it points at stays untouched.
TEST_F(KeptState, APartialFileThatIsALinkIsNotFollowed) {
  const auto elsewhere = dir / "elsewhere";
  std::ofstream(elsewhere) << "not the service's";
  std::filesystem::create_symlink(elsewhere, file.string() + ".partial");
  {
    ServiceRun run(file);
    run.call("POST", "/_fake/anomaly", {{"code", "600519"}, {"summary", "放量上涨"}}, "");
  }
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not the service's");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file.string() + ".partial")));
  const auto kept = json::parse(std::ifstream(file));
  EXPECT_EQ(kept["modules"]["alerts"]["anomalies"][account::kDemoUserId].size(), 1u);
}

}  // namespace
