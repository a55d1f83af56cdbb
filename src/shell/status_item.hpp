#pragma once
// The status item: a StatusNotifierItem of our own on the session bus, with
// its menu served over com.canonical.dbusmenu. A primary click activates the
// item (no menu); the host opens the menu on the secondary click. When the
// bus drops the connection the item says so once and is exported and
// registered again as soon as the bus is back, with the title it has by
// then. Main thread only.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/status_icon.hpp"
#include "shell/status_menu.hpp"

namespace shell {

class StatusItem;

struct StatusItemConfig {
  std::string id;       // looked up by this id ("main")
  std::string app_id;   // the item's id for the host: the application id in use
  std::string name;     // the item's name for the host ("Tavelund")
  std::string tooltip;  // "Tavelund - 股票小浮窗"
  StatusIcon icon;      // the pixels, for hosts that read them
  // The same icon by name, for hosts that draw icons by name only; empty
  // when it could not be written.
  std::string icon_name;
  std::string icon_theme_path;
  // The widest title the item will show: hosts that draw the title keep at
  // least its width for it, so a title of another width does not move the
  // icon.
  std::string title_guide;
  std::vector<StatusMenuEntry> menu;
  std::function<void()> on_activate;                   // primary click
  std::function<void(const std::string&)> on_menu;     // the chosen entry's id
};

inline constexpr const char* kStatusItemObjectPath = "/StatusNotifierItem";
inline constexpr const char* kStatusMenuObjectPath = "/StatusNotifierItem/Menu";

// Creates the item, exports it on the session bus and registers it with the
// status-item watcher whenever one is (or later becomes) present; all of it
// asynchronously. Without a session bus or a watcher the item still exists
// (its title is kept) and one line on stderr says so. The item lives until
// the process ends.
StatusItem& create_status_item(StatusItemConfig config);

// The item with this id, or nullptr.
StatusItem* find_status_item(std::string_view id);

// Sets the text shown beside the icon ("" shows the icon alone), cut to
// framework::kMaxStatusTitleBytes. While the bus is away the title is kept
// for the item's return. False, with `error`, when the bus refused the
// change.
bool set_status_item_title(StatusItem& item, const std::string& title, std::string& error);
const std::string& status_item_title(const StatusItem& item);

// While withheld, the title is empty and titles set meanwhile are dropped:
// what the page sent last may no longer be current. Released, the next title
// set shows again.
void withhold_status_item_title(StatusItem& item, bool withheld);

// The bus name the item is exported under ("" while it is not on a bus);
// each return to the bus takes a new one.
const std::string& status_item_bus_name(const StatusItem& item);

}  // namespace shell
