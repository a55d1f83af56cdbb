#include "app_config/settings.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "framework/json_depth.hpp"

namespace app_config {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
};

// Splits "scheme://host[:port][/path]" far enough to check scheme and host.
std::optional<UrlParts> split_url(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlParts parts{std::string(url.substr(0, sep)), {}};
  std::string_view rest = url.substr(sep + 3);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = std::string(authority.substr(0, close + 1));
  } else {
    parts.host = std::string(authority.substr(0, authority.find(':')));
  }
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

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
  const auto parts = split_url(url);
  if (!parts) {
    throw SettingsError("setting " + std::string(key) + " is not a URL: " + url);
  }
  if (parts->scheme == "https") return url;
  if (parts->scheme == "http" && is_loopback_host(parts->host)) return url;
  throw SettingsError("setting " + std::string(key) +
                      " must use https (plain http only for loopback hosts): " + url);
}

bool is_loopback_url(std::string_view url) {
  const auto parts = split_url(url);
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
