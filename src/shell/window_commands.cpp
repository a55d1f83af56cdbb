/*
 * Applies the page's small adjustments to the window, the status item and the close behaviour.
 * Each call looks up or receives its target, tolerates its absence and returns nothing, so the
 * page gets no error from here.
 */
#include "shell/window_commands.hpp"

#include <algorithm>
#include <cstdio>

#include "framework/app.hpp"
#include "shell/close_behavior.hpp"
#include "shell/status_item.hpp"

namespace shell {

// 0.05 becomes 0.2 and 1.7 becomes 1.0, so the page cannot make the window fully transparent.
double clamp_window_alpha(double alpha) {
  return std::min(std::max(alpha, kMinWindowAlpha), kMaxWindowAlpha);
}

void set_tray_title(framework::App&, const std::string& title) {
  StatusItem* item = find_status_item("main");
  if (item == nullptr) {
    std::fputs("[tray] tray 'main' not found; title skipped\n", stderr);
    return;
  }
  std::string error;
  if (!set_status_item_title(*item, title, error)) {
    std::fprintf(stderr, "[tray] set_title failed: %s\n", error.c_str());
  }
}

// The command already runs on the main thread, so the window changes before
// the reply goes out.
void set_window_alpha(framework::Window* window, double alpha) {
  if (window != nullptr) window->set_opacity(clamp_window_alpha(alpha));
}

void set_background_drag(framework::Window* window, bool enabled) {
  if (window != nullptr) window->set_background_drag(enabled);
}

void set_close_to_tray(CloseBehaviorState& state, bool enabled) {
  // Relaxed order is enough because this store publishes no other data along with the flag.
  state.close_to_tray.store(enabled, std::memory_order_relaxed);
}

}  // namespace shell
