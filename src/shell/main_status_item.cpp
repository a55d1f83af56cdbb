#include "shell/main_status_item.hpp"

#include <cstdio>
#include <stdexcept>

#include "framework/app.hpp"
#include "shell/main_window.hpp"
#include "shell/status_icon_theme.hpp"
#include "shell/status_item.hpp"

namespace shell {

StatusItem& create_main_status_item(framework::App& app) {
  auto icon = load_status_icon();
  if (!icon) throw std::runtime_error("[tray] no status-item icon: the embedded image and the window icon are missing");
  StatusItemConfig config;
  config.id = "main";
  // Hosts keep an item's settings by its id: each instance has its own.
  config.app_id = app.identifier();
  config.name = app.display_name();
  config.tooltip = app.display_name() + kStatusItemTooltipTail;
  const IconTheme theme{icon_theme_path(icon_theme_base(), app.identifier()), app.identifier()};
  std::string error;
  if (write_icon_theme(*icon, theme, error)) {
    config.icon_name = theme.name;
    config.icon_theme_path = theme.path;
  } else {
    // Hosts that read pixels still show the icon.
    std::fprintf(stderr, "[tray] cannot write the icon by name: %s\n", error.c_str());
  }
  config.icon = std::move(*icon);
  config.menu = {{kStatusItemShowId, "显示窗口"}, {kStatusItemQuitId, "退出"}};
  config.on_activate = [&app] { handle_status_item_activate(app); };
  config.on_menu = [&app](const std::string& id) { handle_status_item_menu_event(app, id); };
  return create_status_item(std::move(config));
}

}  // namespace shell
