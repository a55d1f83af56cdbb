#pragma once
// The one seam between the desktop layer's behaviour and GTK/WebKitGTK: every
// platform operation the runtime performs is one of these functions. The GTK
// implementation fills them in src/framework/gtk/; tests fill them with a recorder.
// Windows are addressed by label; a call for a label that has no window does
// nothing. All calls are made on the main thread except `post`.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "framework/window_description.hpp"

namespace framework {

struct WindowGeometry {
  int x = 0, y = 0;           // outer position, physical pixels
  int width = 0, height = 0;  // inner size, physical pixels
  int outer_width = 0, outer_height = 0;
  double scale = 1;
  bool visible = false, focused = false, minimized = false, maximized = false;
  bool always_on_top = false, decorated = true;
};

struct MonitorInfo {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // physical pixels
  double scale = 1;
};

// What the desktop lets a top-level window do. Wayland gives a client no way
// to stay above others, to place itself or to be translucent as a whole.
struct WindowAbilities {
  bool keep_above = true, position = true, opacity = true;
};

// PageSilent / PageAnswering: the window's web process stopped answering,
// or answers again (also when it was replaced).
enum class WindowEventKind { CloseRequested, Destroyed, Moved, Resized, Focused, Blurred, PageSilent, PageAnswering };

struct Backend {
  // Windows. `shell_json` is the object that becomes window.__TAVELUND_SHELL__;
  // `init_scripts` run at document start in the top frame of our pages.
  std::function<bool(const WindowDescription&, const std::string& shell_json,
                     const std::vector<std::string>& init_scripts)>
      create_window;
  std::function<void(const std::string&)> close;  // destroys the window
  std::function<void(const std::string&)> show;
  std::function<void(const std::string&)> hide;
  std::function<void(const std::string&)> focus;
  std::function<void(const std::string&)> minimize;
  std::function<void(const std::string&)> unminimize;
  std::function<void(const std::string&)> toggle_maximize;
  std::function<void(const std::string&)> center;
  std::function<void(const std::string&)> start_dragging;
  std::function<void(const std::string&, double)> set_opacity;
  std::function<void(const std::string&, bool)> set_always_on_top;
  std::function<void(const std::string&, bool)> set_decorations;
  std::function<void(const std::string&, bool)> set_background_drag;
  std::function<void(const std::string&, double, double)> set_size;    // logical points
  std::function<void(const std::string&, double, double)> set_position;  // logical points
  std::function<WindowGeometry(const std::string&)> geometry;
  std::function<std::optional<MonitorInfo>(const std::string&)> current_monitor;
  std::function<std::vector<MonitorInfo>()> monitors;
  // The same for every window: the display's, once the platform has started.
  std::function<WindowAbilities()> window_abilities;

  // Calls window.__TAVELUND_EVENTS__.dispatch(event, payload_json) in the page.
  std::function<void(const std::string& label, const std::string& event,
                     const std::string& payload_json)>
      deliver_event;

  // The loop: run on the main thread later (any thread), end with a code.
  std::function<void(std::function<void()>)> post;
  std::function<void(int)> quit;
  // Replaces the process with a fresh start of `executable` (args given);
  // returns only when that fails, with why.
  std::function<base::Result<void>(const std::filesystem::path& executable, const std::vector<std::string>& args)>
      restart;

  // Desktop services. Opens a link with the system opener; fails with why not.
  std::function<base::Result<void>(const std::string& uri)> launch_uri;
  // Sends one desktop notification; the callback gets the error text (empty on success).
  std::function<void(const std::string& title, const std::string& body,
                     std::function<void(std::string)> done)>
      notify;
};

}  // namespace framework
