#pragma once
// The four small commands through which the page adjusts the shell around
// it. They run in place on the main thread and never fail: what goes wrong
// is written to stderr or dropped.

#include <string>

namespace framework {
class App;
class Window;
}  // namespace framework

namespace shell {

struct CloseBehaviorState;

inline constexpr double kMinWindowAlpha = 0.2;
inline constexpr double kMaxWindowAlpha = 1.0;

// Bounds the page's opacity to [0.2, 1.0].
double clamp_window_alpha(double alpha);

// Writes the title shown beside the status item "main", exactly as given.
void set_tray_title(framework::App& app, const std::string& title);

// Both act on the calling window; a window that is gone is left alone.
void set_window_alpha(framework::Window* window, double alpha);
void set_background_drag(framework::Window* window, bool enabled);

void set_close_to_tray(CloseBehaviorState& state, bool enabled);

}  // namespace shell
