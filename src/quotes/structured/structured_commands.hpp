#pragma once
// "fetch_dragon_tiger", "fetch_fund_flow" and "fetch_financials": one
// Eastmoney request each, answered as a StructuredMarketData envelope.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/command.hpp"
#include "market_core/state.hpp"
#include "quotes/http.hpp"

namespace quotes {

// One structured request (url, referer, label); the default is
// fetch_eastmoney_structured_json on the state's quote client.
using StructuredHttp =
    std::function<JsonFetch(const std::string& url, const std::string& referer, const std::string& label)>;

framework::CommandOutcome fetch_dragon_tiger_command(market::MarketState& state, const nlohmann::json& args);
framework::CommandOutcome fetch_fund_flow_command(market::MarketState& state, const nlohmann::json& args);
framework::CommandOutcome fetch_financials_command(market::MarketState& state, const nlohmann::json& args);

framework::CommandOutcome fetch_dragon_tiger_command(market::MarketState& state, const nlohmann::json& args,
                                                     const StructuredHttp& http);
framework::CommandOutcome fetch_fund_flow_command(market::MarketState& state, const nlohmann::json& args,
                                                  const StructuredHttp& http);
framework::CommandOutcome fetch_financials_command(market::MarketState& state, const nlohmann::json& args,
                                                   const StructuredHttp& http);

}  // namespace quotes
