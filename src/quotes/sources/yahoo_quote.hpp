#pragma once
// Yahoo chart quotes of US securities, one request per security.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "market_core/security_identity.hpp"
#include "quotes/stock_quote.hpp"

namespace market {
struct MarketState;
}

namespace quotes {

QuoteList fetch_yahoo_quotes(market::MarketState& state, const std::vector<market::QuoteCode>& requested);
base::Result<StockQuote> parse_yahoo_quote(const nlohmann::json& reply, const std::string& expected_symbol,
                                             const market::QuoteCode& requested);
// The first element of chart.result after checking that it is about
// `expected_symbol` (byte-exact). Also used by the Yahoo K-line parser.
base::Result<const nlohmann::json*> yahoo_chart_result(const nlohmann::json& reply,
                                                         const std::string& expected_symbol);

}  // namespace quotes
