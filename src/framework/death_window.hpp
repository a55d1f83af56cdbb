#pragma once
// How often a window's web process may end before its page is no longer
// loaded again: at most a few ends within any one minute, counted over the
// last minute on the steady clock (a window that ends now and then, minutes
// apart or a little under a minute apart, is always reloaded).

#include <chrono>
#include <cstddef>
#include <deque>

namespace framework {

class DeathWindow {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMostPerMinute = 3;
  static constexpr Clock::duration kSpan = std::chrono::minutes(1);

  // Counts an end at `now`; true while the ends of the last minute, this one
  // included, are no more than the limit.
  bool may_reload(Clock::time_point now) {
    while (!ends_.empty() && now - ends_.front() >= kSpan) ends_.pop_front();
    ends_.push_back(now);
    // Only the last few ends matter for the next answer.
    if (ends_.size() > kMostPerMinute + 1) ends_.pop_front();
    return ends_.size() <= kMostPerMinute;
  }

 private:
  std::deque<Clock::time_point> ends_;
};

}  // namespace framework
