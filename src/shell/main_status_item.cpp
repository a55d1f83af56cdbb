#include "shell/main_status_item.hpp"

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
  config.tooltip = kStatusItemTooltip;
  config.icon = std::move(*icon);
  config.menu = {{kStatusItemShowId, "显示窗口"}, {kStatusItemQuitId, "退出"}};
  config.on_activate = [&app] { handle_status_item_activate(app); };
  config.on_menu = [&app](const std::string& id) { handle_status_item_menu_event(app, id); };
  return create_status_item(std::move(config));
}

}  // namespace shell
