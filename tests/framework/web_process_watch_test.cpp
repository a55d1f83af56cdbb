// A window's web process that stops answering, on a recording platform: a
// made-up steady clock and timers the test fires by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/web_process_watch.hpp"

namespace {

using framework::WebProcessWatch;
using namespace std::chrono_literals;

struct Recorder {
  WebProcessWatch::Clock::time_point now = WebProcessWatch::Clock::time_point{} + 1000h;
  std::vector<std::string> calls;
  struct Timer {
    WebProcessWatch::Clock::time_point due;
    std::function<void()> fire;
    bool cancelled = false;
  };
  std::vector<Timer> timers;

  WebProcessWatch::Platform platform() {
    WebProcessWatch::Platform p;
    p.now = [this] { return now; };
    p.start_timer = [this](WebProcessWatch::Clock::duration delay, std::function<void()> fire) {
      timers.push_back({now + delay, std::move(fire)});
      const std::size_t index = timers.size() - 1;
      return WebProcessWatch::CancelTimer([this, index] {
        calls.push_back("cancel");
        timers[index].cancelled = true;
      });
    };
    p.end_process = [this] { calls.push_back("end"); };
    p.reload = [this] { calls.push_back("reload"); };
    p.show_launch_failure = [this] { calls.push_back("failure page"); };
    p.answering_changed = [this](bool answering) { calls.push_back(answering ? "answering" : "silent"); };
    return p;
  }

  // Moves the clock on, firing every timer that falls due meanwhile.
  void advance(WebProcessWatch::Clock::duration by) {
    const auto until = now + by;
    for (std::size_t i = 0; i < timers.size(); ++i) {
      if (timers[i].cancelled || !timers[i].fire || timers[i].due > until) continue;
      now = timers[i].due;
      auto fire = std::move(timers[i].fire);
      timers[i].fire = nullptr;
      fire();
    }
    now = until;
  }
};

using Calls = std::vector<std::string>;

TEST(FrameworkWebProcessWatch, ASilentPageIsEndedAfterThirtySecondsAndItsEndReloads) {
  Recorder r;
  WebProcessWatch watch(r.platform());
  watch.set_responsive(false);
  EXPECT_EQ(r.calls, Calls{"silent"});
  EXPECT_FALSE(watch.answering());
  // A repeated report changes nothing and starts no second timer.
  watch.set_responsive(false);
  ASSERT_EQ(r.timers.size(), 1u);
  EXPECT_EQ(r.timers[0].due - r.now, 30s);
  r.advance(29s);
  EXPECT_EQ(r.calls, Calls{"silent"});
  r.advance(1s);
  EXPECT_EQ(r.calls, (Calls{"silent", "end"}));
  // The end comes back from WebKit: the next page answers, its titles show.
  EXPECT_EQ(watch.process_ended(), WebProcessWatch::Outcome::Reloaded);
  EXPECT_EQ(r.calls, (Calls{"silent", "end", "answering", "reload"}));
  EXPECT_TRUE(watch.answering());
}

TEST(FrameworkWebProcessWatch, APageThatAnswersAgainInTimeKeepsRunning) {
  Recorder r;
  WebProcessWatch watch(r.platform());
  watch.set_responsive(false);
  r.advance(29s);
  watch.set_responsive(true);
  watch.set_responsive(true);
  r.advance(10min);
  EXPECT_EQ(r.calls, (Calls{"silent", "cancel", "answering"}));
  // A later silence has its own full patience.
  watch.set_responsive(false);
  r.advance(29s);
  EXPECT_EQ(r.calls.back(), "silent");
  r.advance(1s);
  EXPECT_EQ(r.calls.back(), "end");
}

TEST(FrameworkWebProcessWatch, APageThatHangsEveryTimeEndsOnTheLaunchFailurePage) {
  // Loaded, it answers for 2 s and then hangs: each round lasts 32 s, so no
  // minute of the wall clock holds four ends, yet the page never runs.
  Recorder r;
  WebProcessWatch watch(r.platform());
  std::vector<WebProcessWatch::Outcome> outcomes;
  for (int round = 0; round < 4; ++round) {
    r.advance(2s);
    watch.set_responsive(false);
    r.advance(30s);
    outcomes.push_back(watch.process_ended());
  }
  using O = WebProcessWatch::Outcome;
  EXPECT_EQ(outcomes, (std::vector<O>{O::Reloaded, O::Reloaded, O::Reloaded, O::LaunchFailure}));
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "end"), 4);
}

TEST(FrameworkWebProcessWatch, EndsMinutesOfRunningApartAreAlwaysReloadedAndCrashesCountAsBefore) {
  using O = WebProcessWatch::Outcome;
  {
    // A page that hangs now and then, after a minute or more of running.
    Recorder r;
    WebProcessWatch watch(r.platform());
    for (int round = 0; round < 6; ++round) {
      r.advance(61s);
      watch.set_responsive(false);
      r.advance(30s);
      EXPECT_EQ(watch.process_ended(), O::Reloaded) << round;
    }
  }
  {
    // Crashes without a silence: four within a minute, the fourth is refused.
    Recorder r;
    WebProcessWatch watch(r.platform());
    std::vector<O> outcomes;
    for (int round = 0; round < 4; ++round) {
      r.advance(10s);
      outcomes.push_back(watch.process_ended());
    }
    EXPECT_EQ(outcomes, (std::vector<O>{O::Reloaded, O::Reloaded, O::Reloaded, O::LaunchFailure}));
    EXPECT_EQ(r.calls, (Calls{"reload", "reload", "reload", "failure page"}));
  }
}

TEST(FrameworkWebProcessWatch, AWatchThatGoesAwayCancelsItsTimer) {
  Recorder r;
  {
    WebProcessWatch watch(r.platform());
    watch.set_responsive(false);
  }
  EXPECT_EQ(r.calls, (Calls{"silent", "cancel"}));
  r.advance(1min);
  EXPECT_EQ(r.calls, (Calls{"silent", "cancel"}));
}

}  // namespace
