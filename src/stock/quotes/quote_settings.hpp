#pragma once
// Settings of the quote services' hosts and the TDX server, with their public
// production defaults (the Referer origins are in stock/provider_settings.hpp).

#include "stock/provider_settings.hpp"

namespace stock {

inline constexpr SettingKey kEastmoneyQuoteBase{"market.eastmoney.push2_base", "https://push2.eastmoney.com"};
inline constexpr SettingKey kTencentQuoteBase{"market.tencent.quote_base", "https://qt.gtimg.cn"};
inline constexpr SettingKey kSinaQuoteBase{"market.sina.quote_base", "https://hq.sinajs.cn"};
inline constexpr SettingKey kYahooChartBase{"market.yahoo.chart_base", "https://query1.finance.yahoo.com"};
// host:port of a TDX quote server (not a URL).
inline constexpr SettingKey kTdxServer{"stock.tdx.server", "119.147.212.81:7709"};

}  // namespace stock
