#pragma once
// Hosts and Referer origins of the ETF sources; their public production
// defaults live in the settings registry (src/app_config/setting_registry.hpp).

#include <string_view>

#include "app_config/setting_registry.hpp"

namespace market::etf {

using app_config::registered_key;
using app_config::SettingKey;

inline constexpr SettingKey kFundApiBase = registered_key("market.eastmoney.fund_api_base");
inline constexpr SettingKey kFundArchiveBase = registered_key("market.eastmoney.fund_archive_base");
// The quote service of the quote engine and its Referer origin.
inline constexpr SettingKey kQuoteBase = registered_key("market.eastmoney.push2_base");
inline constexpr SettingKey kQuoteWebOrigin = registered_key("market.eastmoney.web_origin");
// The client token the quote API expects: 32 lower-case hexadecimal characters.
inline constexpr SettingKey kQuoteClientToken = registered_key("market.eastmoney.quote_ut");
inline constexpr SettingKey kSpyIssuerBase = registered_key("market.spy_issuer.base");

}  // namespace market::etf
