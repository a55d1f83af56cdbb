#pragma once
// TDX quotes for Shanghai and Shenzhen codes, on the one-thread blocking pool
// behind a process-wide one-permit semaphore.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "market_core/security_identity.hpp"
#include "quotes/stock_quote.hpp"

namespace quotes {

// One blocking exchange: connect, request, map the records.
QuoteList fetch_tdx_quotes_blocking(const std::vector<market::QuoteCode>& requested, const std::string& address,
                                    std::chrono::milliseconds socket_timeout = std::chrono::milliseconds(15000));

// Waits for the permit and then for the blocking work until `deadline`;
// nullopt when the deadline passes first (the work itself runs on, holding
// the permit until it ends).
std::optional<QuoteList> fetch_tdx_quotes(const std::vector<market::QuoteCode>& requested, const std::string& address,
                                          std::chrono::steady_clock::time_point deadline);

}  // namespace quotes
