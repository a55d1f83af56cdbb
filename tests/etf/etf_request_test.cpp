// The ETF request discipline against a local fake: permits, pacing on the
// shared instant, one retry, time-outs, caps and UTF-8.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fakes/http_fake.hpp"
#include "etf/sources/etf_request.hpp"

namespace market::etf {
namespace {

using namespace std::chrono_literals;
using tavelund::fakes::HttpFake;

struct EtfRequests : ::testing::Test {
  HttpFake fake;
  MarketState state{fake.settings()};
  Requester requester{state};
  MonotonicClock::time_point t = MonotonicClock::time_point{} + 1h;
  std::vector<MonotonicClock::duration> sleeps;
  std::function<void()> on_sleep;

  void SetUp() override {
    state.now = [this] { return t; };
    requester.sleep = [this](MonotonicClock::duration d) {
      sleeps.push_back(d);
      t += d;
      if (on_sleep) on_sleep();
    };
  }

  void route(const std::string& name, int status, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "text/plain"}}) {
    fake.add_route({.name = name, .service = "t", .path = "/t/" + name, .status = status, .headers = std::move(headers),
                    .body = std::move(body)});
  }

  SourceRequest request(const std::string& name) {
    return {fake.base_url() + "/t/" + name + "?a=1", fake.base_url() + "/", "测试源", kTextCap};
  }

  template <class T>
  static std::string failure(const Fetched<T>& result) {
    if (const auto* e = std::get_if<MarketError>(&result)) return to_text(*e);
    return "(no failure)";
  }
};

TEST_F(EtfRequests, TwoAttempts180msApartThenTheStatusText) {
  route("down", 503, "busy");
  const auto result = request_text(requester, request("down"));
  EXPECT_EQ(failure(result), "source unavailable: 测试源 HTTP 503 Service Unavailable");
  EXPECT_EQ(fake.hits_for("down").size(), 2u);
  EXPECT_EQ(sleeps, (std::vector<MonotonicClock::duration>{180ms}));
  EXPECT_EQ(fake.hits_for("down")[0].header("Referer"), fake.base_url() + "/");

  route("limited", 429, "");
  EXPECT_EQ(failure(request_text(requester, request("limited"))), "rate limited");
  EXPECT_EQ(fake.hits_for("limited").size(), 2u);
}

TEST_F(EtfRequests, StartsWait120msAfterThePreviousLowFrequencyStart) {
  route("ok", 200, "fine");
  // A financial-report request started 50 ms ago on the same instant.
  state.last_request_at = t - 50ms;
  EXPECT_EQ(std::get<std::string>(request_text(requester, request("ok"))), "fine");
  EXPECT_EQ(sleeps, (std::vector<MonotonicClock::duration>{70ms}));
  EXPECT_EQ(state.last_request_at, t);
  sleeps.clear();
  t += 200ms;
  request_text(requester, request("ok"));
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(EtfRequests, ATimedOutFirstAttemptIsRetried) {
  route("slow", 200, "late but fine");
  // The second attempt's answer comes at once; its limit leaves room for a
  // loaded machine.
  fake.set_override("slow", {.delay_before_headers = 1500ms});
  requester.attempt_timeout = 500ms;
  on_sleep = [this] { fake.set_override("slow", {}); };
  EXPECT_EQ(std::get<std::string>(request_text(requester, request("slow"))), "late but fine");
  EXPECT_EQ(fake.hits_for("slow").size(), 2u);

  on_sleep = nullptr;
  fake.set_override("slow", {.delay_before_headers = 1500ms});
  EXPECT_EQ(failure(request_text(requester, request("slow"))), "source timeout: 测试源请求超过4秒");
}

TEST_F(EtfRequests, CapsAndBodiesThatAreNotWhatWasAsked) {
  route("huge", 200, std::string(7'000'000, 'x'));
  EXPECT_EQ(failure(request_text(requester, request("huge"))), "source unavailable: 测试源响应超过6291456字节");

  route("gbk", 200, "ab\xC4\xE3");
  EXPECT_EQ(failure(request_text(requester, request("gbk"))),
            "schema changed: 测试源非UTF-8响应: invalid utf-8 sequence at byte 2");

  route("notjson", 200, "{oops", {{"Content-Type", "application/json"}});
  EXPECT_EQ(failure(request_json(requester, request("notjson"))).rfind("schema changed: 测试源 JSON解析失败: ", 0), 0u);
  EXPECT_EQ(fake.hits_for("notjson").size(), 1u);  // a reply that arrived is not asked again
  // The parser quotes the bad byte; the message stays valid UTF-8 for the reply.
  route("badbyte", 200, "{\"a\": \xFF}", {{"Content-Type", "application/json"}});
  const auto quoted = failure(request_json(requester, request("badbyte")));
  EXPECT_EQ(quoted.rfind("schema changed: 测试源 JSON解析失败: ", 0), 0u);
  EXPECT_NO_THROW(nlohmann::json(quoted).dump()) << quoted;

  SourceRequest workbook = request("huge");
  workbook.cap = kWorkbookCap;
  EXPECT_EQ(failure(request_with_retry(requester, workbook)), "source unavailable: 测试源响应超过2097152字节");

  const auto refused = failure(request_text(requester, {"http://127.0.0.1:1/x", "r", "测试源", kTextCap}));
  EXPECT_EQ(refused.rfind("network error: 测试源请求失败: ", 0), 0u) << refused;
}

// The system call a thread of this process is in ("202 ..." is futex, a
// wait on a semaphore or mutex), or "running".
std::string syscall_of(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string word;
  in >> word;
  return word;
}

TEST_F(EtfRequests, AnAttemptWaitsForOneOfTheSharedPermits) {
  route("ok", 200, "fine");
  state.low_frequency_permits.acquire();  // two requests elsewhere hold both permits
  state.low_frequency_permits.acquire();
  // Pacing asks the clock once it holds a permit: the first step after the wait.
  std::atomic<bool> past_the_permit{false};
  state.now = [&] {
    past_the_permit = true;
    return t;
  };
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  const SourceRequest ok = request("ok");
  std::thread attempt([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    request_once(requester, ok);
    done = true;
  });
  // Until the attempt is asleep in a wait (the permit's) or has gone past
  // where it should wait: an attempt that does not wait shows it by then.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!past_the_permit && !done && (tid == 0 || syscall_of(tid) != "202") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(past_the_permit) << "the attempt went on without a permit";
  EXPECT_TRUE(fake.hits_for("ok").empty());
  state.low_frequency_permits.release();
  attempt.join();
  EXPECT_TRUE(past_the_permit);
  EXPECT_EQ(fake.hits_for("ok").size(), 1u);
  state.low_frequency_permits.release();
}

}  // namespace
}  // namespace market::etf
