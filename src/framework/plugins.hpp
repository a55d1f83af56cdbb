#pragma once
// The plugins of the desktop layer. The core ones (app, event, window) are
// always present; the application registers the others in its own order.

#include <filesystem>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace framework {

std::vector<Plugin> core_plugins();  // app, event, window

// Link opener: open_url within the plugin's URL scope with the system's
// default handler; with `intercept_links`, page links that ask for a new
// browsing context to a web, mail or phone address go there too.
Plugin opener_plugin(bool intercept_links = true);

// Desktop notifications over the session's notification service.
Plugin notification_plugin();

struct AutostartOptions {
  std::vector<std::string> args;        // launch arguments, e.g. {"--hidden"}
  std::filesystem::path config_home;    // empty: $XDG_CONFIG_HOME or ~/.config
  std::filesystem::path executable;     // empty: the installed executable
};
// Start at login as an XDG autostart entry.
Plugin autostart_plugin(AutostartOptions options);
// The autostart entry's path and text (exposed for tests).
std::filesystem::path autostart_entry_path(const AutostartOptions& options, const std::string& identifier);
std::string autostart_entry_text(const AutostartOptions& options, const std::string& name);

struct UpdaterOptions {
  std::string public_key{};            // empty: the release key of the build
  std::string ca_file;                 // PEM bundle for https; empty: the system store
  std::filesystem::path executable{};  // empty: the installed executable
  std::size_t max_download_bytes = 256u << 20;
};
// Updater: check the manifest, download, verify and install an update.
Plugin updater_plugin(UpdaterOptions options = {});
inline constexpr const char* kInsecureUpdaterEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Process control: exit with a code, restart.
Plugin process_plugin();

}  // namespace framework
