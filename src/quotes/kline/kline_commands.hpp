#pragma once
// "fetch_asset_kline" (a structured asset) and "fetch_kline" (a six-digit
// A-share code and its market): the bars of one security, oldest first.

#include <nlohmann/json.hpp>

#include "framework/command.hpp"
#include "market_core/state.hpp"
#include "quotes/kline/kline_fetch.hpp"

namespace quotes {

framework::CommandOutcome fetch_asset_kline_command(market::MarketState& state, const nlohmann::json& args);
framework::CommandOutcome fetch_kline_command(market::MarketState& state, const nlohmann::json& args);

// The same with the request replaced (tests).
framework::CommandOutcome fetch_asset_kline_command(market::MarketState& state, const nlohmann::json& args,
                                                    const KlineHttp& http);
framework::CommandOutcome fetch_kline_command(market::MarketState& state, const nlohmann::json& args,
                                              const KlineHttp& http);

}  // namespace quotes
