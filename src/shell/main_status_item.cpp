#include "shell/main_status_item.hpp"

#include <cstdio>
#include <stdexcept>

#include "framework/app.hpp"
#include "shell/main_window.hpp"
#include "shell/status_icon_theme.hpp"
#include "shell/status_item.hpp"

namespace shell {
namespace {

// The widest title the page's rotation shows: a wide first character and a
// change of four whole digits with two decimals. The first character of a
// name is taken whole even beyond the Basic Multilingual Plane, so the
// guide's is the first ideograph there (U+20000): as wide as any ideograph
// where a font has it, and where none has it drawn as the box of a
// five-digit code, as wide as the box of any such character (Latin capitals
// and digits are narrower). A fall ends at -100.00 %, and its minus sign is
// narrower than a digit, so a rise is the widest change: A-share limits stay
// within two digits, but a new listing's first days and Hong Kong and US
// stocks have no limit and do pass +1000 % on occasion; a hundredfold in one
// session has never been seen. Digits of panel fonts are of one width. The
// guide is the least room a host keeps, so a wider title still shows whole.
constexpr const char* kWidestTitle = "\U00020000 8888.88%";

}  // namespace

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
  config.title_guide = kWidestTitle;
  config.menu = {{kStatusItemShowId, "显示窗口"}, {kStatusItemQuitId, "退出"}};
  config.on_activate = [&app] { handle_status_item_activate(app); };
  config.on_menu = [&app](const std::string& id) { handle_status_item_menu_event(app, id); };
  return create_status_item(std::move(config));
}

}  // namespace shell
