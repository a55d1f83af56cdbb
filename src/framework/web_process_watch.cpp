#include "framework/web_process_watch.hpp"

namespace framework {

void WebProcessWatch::cancel() {
  if (!cancel_timer_) return;
  auto cancel_timer = std::move(cancel_timer_);
  cancel_timer_ = nullptr;
  cancel_timer();
}

WebProcessWatch::Clock::time_point WebProcessWatch::running_time(Clock::time_point now) const {
  const Clock::duration silent = silent_total_ + (answering_ ? Clock::duration{} : now - silent_since_);
  return now - silent;
}

void WebProcessWatch::answer_again(Clock::time_point now) {
  if (answering_) return;
  cancel();
  silent_total_ += now - silent_since_;
  answering_ = true;
  platform_.answering_changed(true);
}

void WebProcessWatch::set_responsive(bool responsive) {
  const auto now = platform_.now();
  if (responsive) {
    answer_again(now);
    return;
  }
  if (!answering_) return;
  answering_ = false;
  silent_since_ = now;
  platform_.answering_changed(false);
  cancel_timer_ = platform_.start_timer(kPatience, [this] { patience_over(); });
}

void WebProcessWatch::patience_over() {
  // A timer that fired is gone: nothing is left to cancel.
  cancel_timer_ = nullptr;
  if (!answering_) platform_.end_process();
}

WebProcessWatch::Outcome WebProcessWatch::process_ended() {
  const auto now = platform_.now();
  const auto at = running_time(now);
  // The page that comes next has a process of its own, answering until
  // WebKit says otherwise.
  answer_again(now);
  if (ends_.may_reload(at)) {
    platform_.reload();
    return Outcome::Reloaded;
  }
  platform_.show_launch_failure();
  return Outcome::LaunchFailure;
}

}  // namespace framework
