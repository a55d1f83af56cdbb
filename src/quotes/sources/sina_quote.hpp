#pragma once
// Sina quotes of A-shares: one batch request answered with GBK variable
// assignments.

#include <string_view>
#include <vector>

#include "market_core/security_identity.hpp"
#include "quotes/stock_quote.hpp"

namespace market {
struct MarketState;
}

namespace quotes {

QuoteList fetch_sina_quotes(market::MarketState& state, const std::vector<market::QuoteCode>& requested);
// Never fails: malformed, unrequested or incomplete entries are skipped.
std::vector<StockQuote> parse_sina_quotes(std::string_view reply, const std::vector<market::QuoteCode>& requested);

}  // namespace quotes
