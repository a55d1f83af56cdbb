#pragma once
// Turning each provider's K-line reply into validated bars. Every parser checks
// the reply's shape with its own messages, skips rows it cannot read, and ends
// in validate_kline_segment under its provider label.

#include <string_view>

#include <nlohmann/json.hpp>

#include "market_core/types.hpp"
#include "quotes/kline/kline_bars.hpp"

namespace quotes {

// Eastmoney K-line ("klines") and intraday ("trends") replies.
KlineBars parse_eastmoney_rows(const nlohmann::json& reply, std::string_view row_key,
                               const market::AssetKey& asset, std::string_view eastmoney_symbol);

// Tencent day, week and month replies (period must not be Minute).
KlineBars parse_tencent_period(const nlohmann::json& reply, std::string_view symbol, KlinePeriod period,
                               const market::AssetKey& asset);

// Tencent intraday reply: one price per minute with the day's cumulative
// volume and amount, turned into per-minute values.
KlineBars parse_tencent_minute(const nlohmann::json& reply, std::string_view symbol,
                               const market::AssetKey& asset);

// Yahoo chart reply.
KlineBars parse_yahoo_kline(const nlohmann::json& reply, std::string_view symbol);

}  // namespace quotes
