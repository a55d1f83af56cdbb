// The pacing of low-frequency request starts on the shared instant: starts
// keep their spacing however many wait at once, and no lock is held while
// one waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "market_core/state.hpp"

namespace market {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the test moves it. A sleeper waits on it
// until its wake-up time, so waits that overlap stay overlapping: two
// requests that paced on the same instant wake at the same time.
class SteppedClock {
 public:
  using time_point = MonotonicClock::time_point;

  time_point now() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep(MonotonicClock::duration d) {
    std::unique_lock lock(mutex_);
    const auto wake = now_ + d;
    wakes_.push_back(wake);
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= wake; });
  }
  // A request is about to pace its start.
  void arrive() {
    std::lock_guard lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
  }
  // A paced call has returned: its request starts now.
  void record_start() {
    std::lock_guard lock(mutex_);
    starts_.push_back(now_);
    changed_.notify_all();
  }
  // Moves to the earliest wake-up time; the number of sleepers it wakes.
  std::size_t advance_to_next_wake() {
    std::lock_guard lock(mutex_);
    now_ = *std::min_element(wakes_.begin(), wakes_.end());
    const auto woken = std::erase(wakes_, now_);
    changed_.notify_all();
    return woken;
  }
  // Lets every sleeper go, so that a failed test still joins its threads.
  void release_all() {
    std::lock_guard lock(mutex_);
    now_ += 24h;
    changed_.notify_all();
  }
  // Waits (a generous real-time limit) until `done(arrivals, sleepers, starts)`.
  template <typename Done>
  bool wait_until(Done done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return done(arrivals_, wakes_.size(), starts_.size()); });
  }
  std::vector<time_point> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  time_point now_ = time_point{} + 1h;
  std::size_t arrivals_ = 0;
  std::vector<time_point> wakes_;  // of the sleepers not yet woken
  std::vector<time_point> starts_;
};

struct RequestPacing : ::testing::Test {
  MarketState state{app_config::Settings{}};
  SteppedClock clock;

  void SetUp() override {
    state.now = [this] { return clock.now(); };
  }
};

TEST_F(RequestPacing, AWaitingStartHoldsNoLock) {
  const auto at = clock.now();
  state.last_request_at = at - 50ms;
  bool lock_was_free = false;
  std::vector<MonotonicClock::duration> sleeps;
  pace_request_start(state, 120ms, [&](MonotonicClock::duration d) {
    sleeps.push_back(d);
    // Another thread, as another request's pacing or a test would.
    lock_was_free = std::async(std::launch::async, [&] {
                      std::unique_lock lock(state.last_request_mutex, std::try_to_lock);
                      return lock.owns_lock();
                    }).get();
  });
  EXPECT_TRUE(lock_was_free);
  EXPECT_EQ(sleeps, (std::vector<MonotonicClock::duration>{70ms}));
  EXPECT_EQ(state.last_request_at, at);
}

// Requests that arrive together while the last one has only just started
// each wait their turn: they start one spacing apart, never two at once.
TEST_F(RequestPacing, RequestsWaitingTogetherStartOneSpacingApart) {
  constexpr std::size_t kRequests = 4;
  const auto first = clock.now();
  state.last_request_at = first;
  std::vector<std::thread> requests;
  for (std::size_t i = 0; i < kRequests; ++i) {
    requests.emplace_back([this] {
      clock.arrive();
      pace_request_start(state, 160ms, [this](auto d) { clock.sleep(d); });
      clock.record_start();
    });
  }
  // Time moves on only when someone sleeps, and only once the requests the
  // last move woke have started, so every wait sees the clock it would see
  // if time stood still until then.
  std::size_t started = 0;
  bool settled = true;
  while (settled) {
    settled = clock.wait_until([&](std::size_t arrivals, std::size_t sleepers, std::size_t starts) {
      return arrivals == kRequests && starts >= started && (sleepers > 0 || starts == kRequests);
    });
    const auto starts = clock.starts().size();
    if (!settled || starts == kRequests) break;
    started = starts + clock.advance_to_next_wake();
  }
  clock.release_all();
  for (auto& request : requests) request.join();
  ASSERT_TRUE(settled) << "the requests stopped before all of them started";
  std::vector<std::int64_t> starts_ms;  // after the last start before them
  for (const auto start : clock.starts()) {
    starts_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(start - first).count());
  }
  EXPECT_EQ(starts_ms, (std::vector<std::int64_t>{160, 320, 480, 640}));
  EXPECT_EQ(state.last_request_at, first + 640ms);
}

}  // namespace
}  // namespace market
