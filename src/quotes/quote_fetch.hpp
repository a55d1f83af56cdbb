#pragma once
// The quote road: picks the provider or chain named by the request, merges
// what comes back, orders it as requested and logs the outcome.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "market_core/security_identity.hpp"
#include "quotes/stock_quote.hpp"

namespace market {
struct MarketState;
}

namespace quotes {

struct FetchOutcome {
  std::vector<StockQuote> quotes;  // in the order gathered
  bool fallback = false;
};
using FetchResult = base::Result<FetchOutcome>;

// The providers a chain asks. Tests may replace any of them; the defaults
// are the real sources.
struct QuoteProviders {
  using Fetch = std::function<QuoteList(market::MarketState&, const std::vector<market::QuoteCode>&)>;
  Fetch eastmoney;
  Fetch tencent;
  Fetch sina;
  Fetch yahoo;
  // Asks TDX and gives up waiting at the deadline (nullopt: the deadline
  // passed first). The TDX work itself is not stopped.
  std::function<std::optional<QuoteList>(market::MarketState&, const std::vector<market::QuoteCode>&,
                                         std::chrono::steady_clock::time_point deadline)>
      tdx;
  // How long a "tdx" call waits for TDX before asking Sina.
  std::chrono::milliseconds tdx_limit{1200};

  static QuoteProviders real();
};

// Source names: "auto", "eastmoney", "tencent", "sina", "yahoo", "tdx".
base::Result<std::vector<StockQuote>> fetch_quotes_for_requested(
    market::MarketState& state, const std::vector<market::QuoteCode>& requested,
    const std::optional<std::string>& source, std::size_t input_count,
    const QuoteProviders& providers = QuoteProviders::real());

FetchResult fetch_auto_quotes(market::MarketState& state, const std::vector<market::QuoteCode>& requested,
                              const QuoteProviders& providers);
FetchResult fetch_tdx_with_sina_fallback(market::MarketState& state, const std::vector<market::QuoteCode>& requested,
                                         const QuoteProviders& providers);

// At most one quote per requested security (the first per market and code),
// in request order.
std::vector<StockQuote> order_quotes(const std::vector<market::QuoteCode>& requested, std::vector<StockQuote> quotes);
// The requested codes that no quote answers, in request order.
std::vector<market::QuoteCode> missing_codes(const std::vector<market::QuoteCode>& requested, const std::vector<StockQuote>& quotes);

}  // namespace quotes
