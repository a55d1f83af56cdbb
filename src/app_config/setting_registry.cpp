/*
 * Walks the setting table to check values, find entries and derive what depends on addresses. Each
 * value is the file's or else the entry's default, so built-in defaults pass through the same
 * checks as overrides. check_settings stops at the first bad value by throwing, while a key the
 * table does not hold only yields a warning. The two address queries do not throw for a malformed
 * value, so they do not depend on check_settings having run.
 */
#include "app_config/setting_registry.hpp"

#include "app_config/builtin_config.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app_config/address_form.hpp"

namespace app_config {
namespace {

std::string origin_of(std::string_view url) {
  const auto sep = url.find("://");
  const auto end = url.find_first_of("/?#", sep == std::string_view::npos ? 0 : sep + 3);
  return std::string(url.substr(0, end));
}

// Every value goes into C strings, request lines, headers or the pages'
// policy somewhere: none may hold a control character, whatever its kind.
void check_no_control_character(const Settings& settings, const SettingEntry& entry) {
  const std::string value = settings.as_written(entry.key, entry.fallback);
  if (holds_control_character(value)) {
    throw SettingsError("setting " + std::string(entry.key) + " must not hold control characters: " +
                        quoted_setting_text(value));
  }
}

void check_origin(const Settings& settings, const SettingEntry& entry) {
  const std::string url = settings.base_url(entry.key, entry.fallback);
  if (origin_of(url) != url) {
    throw SettingsError("setting " + std::string(entry.key) + " must be an origin (scheme://host[:port]): " +
                        quoted_setting_text(settings.as_written(entry.key, entry.fallback)));
  }
}

void check_host_port(const Settings& settings, const SettingEntry& entry) {
  const std::string value = settings.as_written(entry.key, entry.fallback);
  if (!is_host_port(value)) {
    throw SettingsError("setting " + std::string(entry.key) + " must be host:port: " +
                        quoted_setting_text(value));
  }
}

void check_file(const Settings& settings, const SettingEntry& entry) {
  const std::string path = settings.as_written(entry.key, entry.fallback);
  // Empty means that no file is named, which is the default of tls.ca_file.
  if (path.empty()) return;
  // With an error_code, a failing lookup returns false instead of throwing filesystem_error, so
  // the caller sees a SettingsError that names the key.
  std::error_code ec;
  // Readable now, so that the clients reading it later do not refuse it in
  // words of their own.
  if (!std::filesystem::is_regular_file(path, ec) || !std::ifstream(path, std::ios::binary)) {
    throw SettingsError("setting " + std::string(entry.key) + " names no readable file: " +
                        quoted_setting_text(path));
  }
}

void check_client_token(const Settings& settings, const SettingEntry& entry) {
  const std::string value = settings.as_written(entry.key, entry.fallback);
  const bool ok = value.size() == 32 && std::all_of(value.begin(), value.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                  });
  // Unlike the other checks, the message names the key alone and leaves the value out.
  if (!ok) throw SettingsError("setting " + std::string(entry.key) + " must be 32 lower-case hexadecimal characters");
}

}  // namespace

std::span<const SettingEntry> setting_registry() { return kSettingRegistry; }

const SettingEntry* find_setting(std::string_view key) {
  for (const auto& entry : kSettingRegistry) {
    // The pointer leads into the constant table, so it stays valid for the whole run.
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::vector<std::string> check_settings(const Settings& settings) {
  for (const auto& entry : kSettingRegistry) {
    // Comes before the check by kind and covers all kinds, so a file path with a line break is
    // refused even if such a file exists.
    check_no_control_character(settings, entry);
    switch (entry.kind) {
      case SettingKind::https_url:
        (void)settings.base_url(entry.key, entry.fallback);
        // base_url was called only for the exception it throws on a bad value; its result is not
        // needed.
        break;
      case SettingKind::origin:
        check_origin(settings, entry);
        break;
      case SettingKind::host_port:
        check_host_port(settings, entry);
        break;
      case SettingKind::file:
        check_file(settings, entry);
        break;
      case SettingKind::client_token:
        check_client_token(settings, entry);
        break;
    }
  }
  std::vector<std::string> warnings;
  for (const auto& [key, value] : settings.values) {
    if (!find_setting(key)) {
      warnings.push_back("[settings] unknown setting " + quoted_setting_text(key) + " is ignored");
    }
  }
  return warnings;
}

bool is_address_kind(SettingKind kind) {
  return kind == SettingKind::https_url || kind == SettingKind::origin || kind == SettingKind::host_port;
}

const SettingEntry* first_address_beyond_loopback(const Settings& settings) {
  for (const auto& entry : kSettingRegistry) {
    // Reads the value as written, since base_url would throw on a host:port. Defaults count as
    // well: with empty settings the answer is the table's first entry, account.base_url.
    if (is_address_kind(entry.kind) && !names_loopback_host(settings.as_written(entry.key, entry.fallback))) return &entry;
  }
  return nullptr;
}

std::vector<std::string> page_service_origins(const Settings& settings) {
  std::vector<std::string> origins;
  for (const char* key : {kAccountBaseUrlKey, kUpdateHostKey}) {
    const SettingEntry* entry = find_setting(key);
    if (!entry) continue;
    std::string origin;
    try {
      origin = origin_of(settings.base_url(entry->key, entry->fallback));
    } catch (const SettingsError&) {
      continue;  // refused at start-up by check_settings; never a page's peer
    }
    // Origins are compared after base_url has put scheme and host in lower case, so two services
    // on one host that differ only in path or letter case give one entry.
    if (std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(std::move(origin));
  }
  return origins;
}

}  // namespace app_config
