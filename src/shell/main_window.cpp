/*
 * Turns status-item clicks and close requests into calls on the window "main". The window is
 * looked up by name each time, so showing or hiding does nothing once it is gone, while quitting
 * still works.
 */
#include "shell/main_window.hpp"

#include <cstring>

#include "framework/app.hpp"

namespace shell {

void show_main_window(framework::App& app) {
  if (framework::Window* main = app.window(kMainWindow)) {
    main->show();
    main->focus();
  }
}

void handle_status_item_menu_event(framework::App& app, std::string_view id) {
  if (id == kStatusItemShowId) {
    show_main_window(app);
  } else if (id == kStatusItemQuitId) {
    app.exit(0);
  }
}

void handle_status_item_activate(framework::App& app) { show_main_window(app); }

void handle_main_window_close(framework::App& app) {
  // The page keeps running while hidden; the status item brings it back.
  if (framework::Window* main = app.window(kMainWindow)) main->hide();
}

bool started_hidden(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    // A null entry is skipped because strcmp needs a real string; "--hidden=1" does not match.
    if (argv[i] != nullptr && std::strcmp(argv[i], "--hidden") == 0) return true;
  }
  return false;
}

}  // namespace shell
