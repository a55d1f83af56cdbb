#pragma once
// Tencent quotes: one batch request answered with GBK assignment statements.

#include <string_view>
#include <vector>

#include "market_core/security_identity.hpp"
#include "quotes/stock_quote.hpp"

namespace market {
struct MarketState;
}

namespace quotes {

QuoteList fetch_tencent_quotes(market::MarketState& state, const std::vector<market::QuoteCode>& requested);
// Never fails: malformed, unrequested or mismatching entries are skipped.
std::vector<StockQuote> parse_tencent_quotes(std::string_view reply, const std::vector<market::QuoteCode>& requested);

}  // namespace quotes
