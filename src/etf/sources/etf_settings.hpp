#pragma once
// Hosts and Referer origins of the ETF sources; their public production
// defaults live in the settings registry (src/app_config/setting_registry.hpp).

#include <string_view>

#include "app_config/setting_registry.hpp"

namespace market::etf {

struct EtfSettingKey {
  std::string_view key;
  std::string_view fallback;
};

consteval EtfSettingKey etf_setting(std::string_view key) { return {key, app_config::registered_default(key)}; }

inline constexpr EtfSettingKey kFundApiBase = etf_setting("market.eastmoney.fund_api_base");
inline constexpr EtfSettingKey kFundArchiveBase = etf_setting("market.eastmoney.fund_archive_base");
// The quote service of the quote engine and its Referer origin.
inline constexpr EtfSettingKey kQuoteBase = etf_setting("market.eastmoney.push2_base");
inline constexpr EtfSettingKey kQuoteWebOrigin = etf_setting("market.eastmoney.web_origin");
// The client token the quote API expects: 32 lower-case hexadecimal characters.
inline constexpr EtfSettingKey kQuoteClientToken = etf_setting("market.eastmoney.quote_ut");
inline constexpr EtfSettingKey kSpyIssuerBase = etf_setting("market.spy_issuer.base");

}  // namespace market::etf
