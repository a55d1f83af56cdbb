#pragma once
// The live-quote commands "fetch_asset_quotes" (structured identities) and
// "fetch_quotes" (plain code texts). Both answer StockQuote[] in request
// order or reject with one message text. They block on the network, so they
// run on the task pool.

#include <nlohmann/json.hpp>

#include "framework/command.hpp"

namespace market {
struct MarketState;
}

namespace quotes {

// args as the shell's reader passes them: {"assets": AssetKey[], "source"?: string}
framework::CommandOutcome fetch_asset_quotes_command(market::MarketState& state, const nlohmann::json& args);
// args as the shell's reader passes them: {"codes": string[], "source"?: string}
framework::CommandOutcome fetch_quotes_command(market::MarketState& state, const nlohmann::json& args);

}  // namespace quotes
