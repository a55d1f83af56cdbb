#pragma once
// What a window does about its web process: while WebKit reports that the
// process does not answer, the window is told its page is not answering;
// after kPatience of that the process is ended. Every end of the process
// (that one, a crash, any other) loads the page again, up to the reload
// limit, past which the launch-failure page is shown.
//
// The limit counts ends over a minute of the page's running time: time spent
// not answering does not count. A page that hangs every time thus reaches
// the failure page as one that crashes every time does, instead of being
// reloaded forever, one patience apart. No GTK here: the platform side hands
// in the clock, the timer and the actions.

#include <chrono>
#include <functional>

#include "framework/death_window.hpp"

namespace framework {

class WebProcessWatch {
 public:
  using Clock = DeathWindow::Clock;
  static constexpr Clock::duration kPatience = std::chrono::seconds(30);
  // Cancels a timer that has not fired yet.
  using CancelTimer = std::function<void()>;

  struct Platform {
    std::function<Clock::time_point()> now;
    // Runs `fire` once, `delay` from now, on the main loop.
    std::function<CancelTimer(Clock::duration delay, std::function<void()> fire)> start_timer;
    std::function<void()> end_process;  // its end comes back through process_ended
    std::function<void()> reload;
    std::function<void()> show_launch_failure;
    std::function<void(bool answering)> answering_changed;  // told on every change
  };
  enum class Outcome { Reloaded, LaunchFailure };

  explicit WebProcessWatch(Platform platform) : platform_(std::move(platform)) {}
  ~WebProcessWatch() { cancel(); }
  WebProcessWatch(const WebProcessWatch&) = delete;
  WebProcessWatch& operator=(const WebProcessWatch&) = delete;

  // WebKit's report, on each change of it.
  void set_responsive(bool responsive);
  // The process ended (for whatever reason): reloads or shows the failure page.
  Outcome process_ended();

  bool answering() const { return answering_; }

 private:
  void cancel();
  void patience_over();
  // The steady clock less the time the page spent not answering.
  Clock::time_point running_time(Clock::time_point now) const;
  void answer_again(Clock::time_point now);

  Platform platform_;
  DeathWindow ends_;
  bool answering_ = true;
  Clock::time_point silent_since_{};
  Clock::duration silent_total_{};
  CancelTimer cancel_timer_;
};

}  // namespace framework
