#include "shell/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "shell/main_window.hpp"
#include "shell/startup_failure.hpp"
#include "shell/main_status_item.hpp"
#include "shell/status_item.hpp"

namespace shell {

namespace {

bool hidden_requested(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const auto& a : args) argv.push_back(a.c_str());
  return started_hidden(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

void center_traffic_lights(framework::Window&) {
  // Linux windows have no traffic-light buttons to place.
}

void setup_shell(framework::App& app) {
  try {
    create_main_status_item(app);
  } catch (const std::exception& error) {
    fail_start_up(std::string("creating the status item failed: ") + error.what());
  }

  framework::Window* main = app.window(kMainWindow);
  if (main == nullptr) fail_start_up("the window \"main\" does not exist at set-up");

  if (hidden_requested(app.args())) {
    main->hide();
  } else {
    main->show();
    main->focus();
  }

  main->set_background_drag(true);
  center_traffic_lights(*main);

  // Closing only hides: the page keeps running and the status item or a
  // second launch brings the same window back.
  main->on_close_requested([&app](framework::Window&) {
    handle_main_window_close(app);
    return true;
  });
  main->on_resized([](framework::Window& window) { center_traffic_lights(window); });
  // A page that does not answer no longer keeps its prices fresh: its last
  // title is not shown as current until it sends one again.
  main->on_page_answering([](framework::Window&, bool answering) {
    if (StatusItem* item = find_status_item("main")) withhold_status_item_title(*item, !answering);
  });
}

}  // namespace shell
