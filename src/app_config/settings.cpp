#include "app_config/settings.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_config/address_form.hpp"
#include "framework/json_depth.hpp"

namespace app_config {
namespace {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

std::mutex g_mutex;
std::optional<Settings> g_settings;
std::optional<std::string> g_error;

}  // namespace

std::string Settings::get(std::string_view key, std::string_view fallback) const {
  const auto it = values.find(key);
  return it == values.end() ? std::string(fallback) : it->second;
}

std::string Settings::base_url(std::string_view key, std::string_view fallback) const {
  std::string url = get(key, fallback);
  while (!url.empty() && url.back() == '/') url.pop_back();
  const auto parts = parse_plain_url(url);
  if (!parts) {
    throw SettingsError("setting " + std::string(key) +
                        " is not a URL (scheme://host[:port][/path] without white space, quotes, semicolons or "
                        "commas): " +
                        quoted_value(url));
  }
  if (parts->scheme == "https") return url;
  if (parts->scheme == "http" && is_loopback_host(parts->host)) return url;
  throw SettingsError("setting " + std::string(key) +
                      " must use https (plain http only for loopback hosts): " + url);
}

std::string quoted_value(std::string_view value) {
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_loopback_url(std::string_view url) {
  // Only the origin matters: a request's path and query may hold anything.
  const auto sep = url.find("://");
  const auto origin_end = sep == std::string_view::npos ? sep : url.find_first_of("/?#", sep + 3);
  const auto parts = parse_plain_url(url.substr(0, origin_end));
  return parts && (parts->scheme == "http" || parts->scheme == "https") &&
         is_loopback_host(parts->host);
}

std::filesystem::path settings_path() {
  if (const char* explicit_path = std::getenv("TAVELUND_SETTINGS"); explicit_path && *explicit_path) {
    return explicit_path;
  }
  std::filesystem::path config_home;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config_home = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config_home = std::filesystem::path(home) / ".config";
  } else {
    config_home = ".config";
  }
  return config_home / "tavelund" / "settings.json";
}

Settings load_settings_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SettingsError("settings file " + path.string() + " cannot be read");
  std::stringstream text;
  text << in.rdbuf();

  const auto doc = framework::parse_json_or_discarded(text.str());
  if (doc.is_discarded()) {
    throw SettingsError("settings file " + path.string() + " is not valid JSON");
  }
  if (!doc.is_object()) {
    throw SettingsError("settings file " + path.string() + " must hold one JSON object");
  }
  Settings settings;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) {
      throw SettingsError("settings file " + path.string() + ": value of \"" + key +
                          "\" must be a string");
    }
    settings.values.emplace(key, value.get<std::string>());
  }
  return settings;
}

const Settings& current_settings() {
  std::lock_guard lock(g_mutex);
  if (!g_settings && !g_error) {
    try {
      g_settings = load_settings_file(settings_path());
    } catch (const SettingsError& error) {
      g_error = error.what();
    }
  }
  if (g_error) throw SettingsError(*g_error);
  return *g_settings;
}

void set_current_settings(Settings settings) {
  std::lock_guard lock(g_mutex);
  g_settings = std::move(settings);
  g_error.reset();
}

}  // namespace app_config
