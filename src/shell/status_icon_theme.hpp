#pragma once
// The status item's icon by name. Hosts that draw icons by name only (the
// Ayatana application indicator) look the item's IconName up in its
// IconThemePath: a folder laid out as an icon theme, written here from the
// icon's pixels at start, one per application id so that two instances
// (the demo beside the usual one) never write each other's.

#include <string>

#include "shell/status_icon.hpp"

namespace shell {

// The square sizes written (pixels), those the common hosts ask for.
inline constexpr int kIconThemeSizes[] = {16, 22, 24, 32, 48};

struct IconTheme {
  std::string path;  // the IconThemePath: holds hicolor/<N>x<N>/apps/<name>.png
  std::string name;  // the IconName
};

// The folder for `app_id` under `base`: <base>/<app_id>/status-icon.
std::string icon_theme_path(const std::string& base, const std::string& app_id);

// The runtime folder when the session has one, else the user's cache folder.
std::string icon_theme_base();

// Writes `icon` at every size as the icon named `app_id` (each file replaced
// whole, so a host reading meanwhile sees the old file or the new one).
// False, with `error`, when a folder or file cannot be written.
bool write_icon_theme(const StatusIcon& icon, const IconTheme& theme, std::string& error);

}  // namespace shell
