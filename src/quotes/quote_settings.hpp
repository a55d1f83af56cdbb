#pragma once
// Settings of the quote services' hosts and the TDX server, with their public
// production defaults (the Referer origins are in stock/provider_settings.hpp).

#include "quotes/provider_settings.hpp"

namespace quotes {

inline constexpr SettingKey kEastmoneyQuoteBase = registered_key("market.eastmoney.push2_base");
inline constexpr SettingKey kTencentQuoteBase = registered_key("market.tencent.quote_base");
inline constexpr SettingKey kSinaQuoteBase = registered_key("market.sina.quote_base");
inline constexpr SettingKey kYahooChartBase = registered_key("market.yahoo.chart_base");
// host:port of a TDX quote server (not a URL).
inline constexpr SettingKey kTdxServer = registered_key("stock.tdx.server");

}  // namespace quotes
