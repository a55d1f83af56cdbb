#include "app_config/setting_registry.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace app_config {
namespace {

std::string origin_of(std::string_view url) {
  const auto sep = url.find("://");
  const auto end = url.find_first_of("/?#", sep == std::string_view::npos ? 0 : sep + 3);
  return std::string(url.substr(0, end));
}

void check_origin(const Settings& settings, const SettingSpec& spec) {
  const std::string url = settings.base_url(spec.key, spec.fallback);
  if (origin_of(url) != url) {
    throw SettingsError("setting " + std::string(spec.key) + " must be an origin (scheme://host[:port]): " + url);
  }
}

void check_host_port(const Settings& settings, const SettingSpec& spec) {
  const std::string value = settings.get(spec.key, spec.fallback);
  const auto colon = value.rfind(':');
  unsigned port = 0;
  const char* digits = value.data() + (colon == std::string::npos ? 0 : colon + 1);
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(digits, end, port);
  const bool ok = colon != std::string::npos && colon > 0 && value.find("://") == std::string::npos &&
                  error == std::errc() && stop == end && digits != end && port >= 1 && port <= 65535;
  if (!ok) throw SettingsError("setting " + std::string(spec.key) + " must be host:port: " + value);
}

void check_file(const Settings& settings, const SettingSpec& spec) {
  const std::string path = settings.get(spec.key, spec.fallback);
  if (path.empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw SettingsError("setting " + std::string(spec.key) + " names no readable file: " + path);
  }
}

}  // namespace

std::span<const SettingSpec> setting_registry() { return kSettingRegistry; }

const SettingSpec* find_setting(std::string_view key) {
  for (const auto& spec : kSettingRegistry) {
    if (spec.key == key) return &spec;
  }
  return nullptr;
}

std::vector<std::string> check_settings(const Settings& settings) {
  for (const auto& spec : kSettingRegistry) {
    switch (spec.kind) {
      case SettingKind::https_url:
        (void)settings.base_url(spec.key, spec.fallback);
        break;
      case SettingKind::origin:
        check_origin(settings, spec);
        break;
      case SettingKind::host_port:
        check_host_port(settings, spec);
        break;
      case SettingKind::file:
        check_file(settings, spec);
        break;
    }
  }
  std::vector<std::string> warnings;
  for (const auto& [key, value] : settings.values) {
    if (!find_setting(key)) warnings.push_back("[settings] unknown setting \"" + key + "\" is ignored");
  }
  return warnings;
}

std::vector<std::string> service_origins(const Settings& settings) {
  std::vector<std::string> origins;
  for (const auto& spec : kSettingRegistry) {
    if (spec.kind != SettingKind::https_url && spec.kind != SettingKind::origin) continue;
    std::string origin;
    try {
      origin = origin_of(settings.base_url(spec.key, spec.fallback));
    } catch (const SettingsError&) {
      continue;  // refused at start-up by check_settings; never a page's peer
    }
    if (std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(std::move(origin));
  }
  return origins;
}

}  // namespace app_config
