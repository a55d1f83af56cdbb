#pragma once
// The six fetches of one financial-report command, run concurrently: the
// three Sina statement lists and the three Eastmoney data sets. They share
// the market state's permits and pacing, so at most two are in flight; one
// failing never stops the others.

#include <cstdint>
#include <string>

#include "financials/sources/datasets.hpp"
#include "financials/sources/fetched.hpp"

namespace market {
struct MarketState;
}

namespace market::financials {

struct SixResults {
  Fetched<FetchedStatements> balance_sheet;
  Fetched<FetchedStatements> income_statement;
  Fetched<FetchedStatements> cash_flow;
  Fetched<FetchedIndicators> indicators;
  Fetched<FetchedValuation> valuation;
  Fetched<FetchedDividends> dividends;
};

// Waits for all six. `paper_code` as in sh600519, `security_code` as in
// 600519.SH, `code` the six digits.
SixResults fetch_six(MarketState& state, const std::string& paper_code, const std::string& security_code,
                     const std::string& code, std::uint32_t periods);

}  // namespace market::financials
