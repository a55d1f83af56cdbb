/*
 * Builds the status item "main" with its icon, two menu entries and callbacks into the app's tray
 * handlers, and throws when no icon can be loaded.
 */
#include "shell/tray.hpp"

#include <stdexcept>

#include "shell/main_window.hpp"
#include "shell/status_item.hpp"

namespace shell {

StatusItem& create_main_status_item(framework::App& app) {
  auto icon = load_status_icon();
  if (!icon) throw std::runtime_error("[tray] no status-item icon: the embedded image and the window icon are missing");
  StatusItemConfig config;
  config.id = "main";
  config.app_id = "cn.vantrelo.tavelund";
  config.name = "Tavelund";
  config.tooltip = kTrayTooltip;
  config.icon = std::move(*icon);
  config.menu = {{kTrayShowId, "显示窗口"}, {kTrayQuitId, "退出"}};
  // Both callbacks hold the app by reference, so it must outlive them.
  config.on_activate = [&app] { handle_tray_activate(app); };
  config.on_menu = [&app](const std::string& id) { handle_tray_menu_event(app, id); };
  return create_status_item(std::move(config));
}

}  // namespace shell
