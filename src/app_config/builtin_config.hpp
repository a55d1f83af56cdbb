#pragma once
// The built-in configuration: config/*.json compiled into the executable
// and read into plain records.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config/setting_registry.hpp"
#include "framework/authority.hpp"
#include "framework/window_description.hpp"

namespace app_config {

struct Settings;

// The texts of config/ by name: "app", "permissions", "capabilities/main", ...
const std::map<std::string, std::string_view, std::less<>>& builtin_config_texts();

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string windows_install_mode;
  bool dialog = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<framework::WindowDescription> windows;
  nlohmann::json window_declarations;  // every declared field, as written
  nlohmann::json security;
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
  nlohmann::json plugin_settings;  // by plugin name; "updater" with its endpoint filled in
};

// Reads the application configuration; `update_host` replaces the
// "{updater.host}" placeholder of the updater endpoints. Throws
// std::runtime_error on a malformed text (a defect of the build).
AppConfig parse_app_config(std::string_view text, std::string_view update_host);

// Resolves capability files against the permission catalogue into the
// permission table. Throws std::runtime_error naming an unknown permission.
framework::Authority resolve_authority(std::string_view permissions_text,
                                       const std::vector<std::string_view>& capability_texts);

// The update host setting and its default.
inline constexpr const char* kUpdateHostKey = "updater.host";
inline constexpr std::string_view kUpdateHostDefault = registered_default(kUpdateHostKey);
// The account-service base URL setting and its default.
inline constexpr const char* kAccountBaseUrlKey = "account.base_url";
inline constexpr std::string_view kAccountBaseUrlDefault = registered_default(kAccountBaseUrlKey);

}  // namespace app_config
