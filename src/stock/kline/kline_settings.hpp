#pragma once
// Hosts of the K-line, announcement and structured-data services (settings
// with their public production defaults). The Referer origins are the shared
// provider origins of stock/provider_settings.hpp; the Yahoo chart host is the
// quote source's (kYahooChartBase), one chart service serving both.

#include "stock/provider_settings.hpp"
#include "stock/quotes/quote_settings.hpp"

namespace stock {

inline constexpr SettingKey kEastmoneyHistoryBase{"market.eastmoney.history_base", "https://push2his.eastmoney.com"};
inline constexpr SettingKey kTencentKlineBase{"market.tencent.kline_base", "https://web.ifzq.gtimg.cn"};
inline constexpr SettingKey kEastmoneyDatacenterBase{"market.eastmoney.datacenter_base",
                                                     "https://datacenter-web.eastmoney.com"};
inline constexpr SettingKey kEastmoneyAnnouncementBase{"market.eastmoney.announcement_base",
                                                       "https://np-anotice-stock.eastmoney.com"};

}  // namespace stock
