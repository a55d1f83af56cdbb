#pragma once
// Hosts of the K-line, announcement and structured-data services (settings
// with their public production defaults). The Referer origins are the shared
// provider origins of stock/provider_settings.hpp; the Yahoo chart host is the
// quote source's (kYahooChartBase), one chart service serving both.

#include "quotes/provider_settings.hpp"
#include "quotes/quote_settings.hpp"

namespace quotes {

inline constexpr SettingKey kEastmoneyHistoryBase = registered_key("market.eastmoney.history_base");
inline constexpr SettingKey kTencentKlineBase = registered_key("market.tencent.kline_base");
inline constexpr SettingKey kEastmoneyDatacenterBase = registered_key("market.eastmoney.datacenter_base");
inline constexpr SettingKey kEastmoneyAnnouncementBase = registered_key("market.eastmoney.announcement_base");

}  // namespace quotes
