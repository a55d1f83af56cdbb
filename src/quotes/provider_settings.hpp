#pragma once
// Settings keys of the quote engine's outside services, with their public
// production defaults from the settings registry (src/app_config/setting_registry.hpp).

#include <string>
#include <string_view>

#include "app_config/setting_registry.hpp"
#include "app_config/settings.hpp"

namespace quotes {

using app_config::registered_key;
using app_config::SettingKey;

// Referer origins sent with the provider requests.
inline constexpr SettingKey kEastmoneyWebOrigin = registered_key("market.eastmoney.web_origin");
inline constexpr SettingKey kTencentWebOrigin = registered_key("market.tencent.web_origin");
inline constexpr SettingKey kSinaWebOrigin = registered_key("market.sina.web_origin");
inline constexpr SettingKey kYahooWebOrigin = registered_key("market.yahoo.web_origin");

// The setting as a base URL (https, or http for loopback; no trailing slash).
// Throws app_config::SettingsError for a value that is not such a URL.
inline std::string setting_url(const app_config::Settings& settings, const SettingKey& key) {
  return settings.base_url(key.key, key.fallback);
}

}  // namespace quotes
