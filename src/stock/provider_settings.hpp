#pragma once
// Settings keys of the quote engine's outside services, with their public
// production defaults. Every host and every Referer origin is a setting; the
// list of keys is in src/stock/README.md.

#include <string>
#include <string_view>

#include "app_config/settings.hpp"

namespace stock {

struct SettingKey {
  std::string_view key;
  std::string_view fallback;
};

// Referer origins sent with the provider requests.
inline constexpr SettingKey kEastmoneyWebOrigin{"market.eastmoney.web_origin", "https://quote.eastmoney.com"};
inline constexpr SettingKey kTencentWebOrigin{"market.tencent.web_origin", "https://gu.qq.com"};
inline constexpr SettingKey kSinaWebOrigin{"market.sina.web_origin", "https://finance.sina.com.cn"};
inline constexpr SettingKey kYahooWebOrigin{"market.yahoo.web_origin", "https://finance.yahoo.com"};

// The setting as a base URL (https, or http for loopback; no trailing slash).
// Throws app_config::SettingsError for a value that is not such a URL.
inline std::string setting_url(const app_config::Settings& settings, const SettingKey& key) {
  return settings.base_url(key.key, key.fallback);
}

}  // namespace stock
