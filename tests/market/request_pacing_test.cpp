// The pacing of low-frequency request starts on the shared instant: starts
// keep their order and spacing, and no lock is held while one waits.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "market_core/state.hpp"

namespace market {
namespace {

using namespace std::chrono_literals;

struct RequestPacing : ::testing::Test {
  MarketState state{app_config::Settings{}};
  std::mutex clock_mutex;
  MonotonicClock::time_point t = MonotonicClock::time_point{} + 1h;
  std::vector<MonotonicClock::duration> sleeps;

  void SetUp() override {
    state.now = [this] {
      std::lock_guard lock(clock_mutex);
      return t;
    };
  }
  // A sleep that moves the fake clock by what it was asked.
  void advance(MonotonicClock::duration d) {
    std::lock_guard lock(clock_mutex);
    sleeps.push_back(d);
    t += d;
  }
};

TEST_F(RequestPacing, AWaitingStartHoldsNoLock) {
  state.last_request_at = t - 50ms;
  bool lock_was_free = false;
  pace_request_start(state, 120ms, [&](MonotonicClock::duration d) {
    // Another thread, as another request's pacing or a test would.
    lock_was_free = std::async(std::launch::async, [&] {
                      std::unique_lock lock(state.last_request_mutex, std::try_to_lock);
                      return lock.owns_lock();
                    }).get();
    advance(d);
  });
  EXPECT_TRUE(lock_was_free);
  EXPECT_EQ(sleeps, (std::vector<MonotonicClock::duration>{70ms}));
  EXPECT_EQ(state.last_request_at, t);
}

TEST_F(RequestPacing, StartsTakeTurnsEachASpacingAfterThePrevious) {
  const auto first = t;
  std::vector<std::thread> requests;
  for (int i = 0; i < 3; ++i) {
    requests.emplace_back([this] { pace_request_start(state, 160ms, [this](auto d) { advance(d); }); });
  }
  for (auto& request : requests) request.join();
  // The first starts at once; each of the others waits for the one before it
  // and then its whole spacing, never sharing a slot.
  EXPECT_EQ(sleeps, (std::vector<MonotonicClock::duration>{160ms, 160ms}));
  EXPECT_EQ(state.last_request_at, first + 320ms);
}

}  // namespace
}  // namespace market
