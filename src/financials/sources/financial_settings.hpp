#pragma once
// Hosts and Referer values of the financial-report services; their public
// production defaults live in the settings registry
// (src/app_config/setting_registry.hpp; listed in src/financials/README.md).

#include "app_config/setting_registry.hpp"

namespace market::financials {

using app_config::registered_key;
using app_config::SettingKey;

inline constexpr SettingKey kSinaFinanceReportBase = registered_key("market.sina.finance_report_base");
inline constexpr SettingKey kSinaFinanceReferer = registered_key("market.sina.finance_referer");
inline constexpr SettingKey kEastmoneySecuritiesBase = registered_key("market.eastmoney.securities_base");
// The same data-centre host the quote engine's structured data reads.
inline constexpr SettingKey kEastmoneyDatacenterBase = registered_key("market.eastmoney.datacenter_base");
inline constexpr SettingKey kEastmoneyDataReferer = registered_key("market.eastmoney.data_referer");

}  // namespace market::financials
