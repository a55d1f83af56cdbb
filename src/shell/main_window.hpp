#pragma once
// What the status item and the main window do with a person's clicks.
// Main thread only.

#include <string_view>

namespace framework {
class App;
}

namespace shell {

inline constexpr const char* kMainWindow = "main";
// The status item's tooltip follows the instance's name: "Tavelund - 股票小浮窗".
inline constexpr const char* kStatusItemTooltipTail = " - 股票小浮窗";
inline constexpr const char* kStatusItemShowId = "show";
inline constexpr const char* kStatusItemQuitId = "quit";

// Shows the window "main" and gives it focus; nothing when it is gone.
void show_main_window(framework::App& app);

// The status item's menu: "show" shows and focuses "main", "quit" ends the
// process with 0; any other id does nothing.
void handle_status_item_menu_event(framework::App& app, std::string_view id);

// A primary click (release) on the status item.
void handle_status_item_activate(framework::App& app);

// A close request of "main": refused by the caller; the window is hidden.
void handle_main_window_close(framework::App& app);

// True when one argument, the program path included, is exactly "--hidden".
bool started_hidden(int argc, const char* const* argv);

}  // namespace shell
