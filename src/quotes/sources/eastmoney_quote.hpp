#pragma once
// Eastmoney real-time quotes: one batch request for any market.

#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "market_core/security_identity.hpp"
#include "quotes/json_values.hpp"
#include "quotes/stock_quote.hpp"

namespace market {
struct MarketState;
}

namespace quotes {

QuoteList fetch_eastmoney_quotes(market::MarketState& state, const std::vector<market::QuoteCode>& requested);
QuoteList parse_eastmoney_quotes(const nlohmann::json& reply, const std::vector<market::QuoteCode>& requested);

}  // namespace quotes
