#pragma once
// One live quote as the quote commands answer it.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quotes {

struct StockQuote {
  std::string market;  // the requested security's exchange text
  std::string code;    // the requested code
  std::string name;
  double price = 0;
  double change_percent = 0;
  double change_amount = 0;
  double prev_close = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double volume = 0;  // shares
  double amount = 0;
  std::optional<double> turnover_rate;
  std::optional<std::string> quote_time;  // +08:00 ISO text, Unix seconds, or none
  std::string source;                     // "eastmoney-native", ...
};

// What a quote source answers: quotes (possibly fewer than asked, in any
// order) or one message text.
using QuoteList = base::Result<std::vector<StockQuote>>;

// Keys in their fixed order; absent and non-finite values are written as null.
void to_json(nlohmann::ordered_json& out, const StockQuote& quote);

// Half away from zero at two decimals.
double round2(double value);

// Change in percent and in price units against the previous close, each
// rounded to two decimals; both 0 when the price or the previous close is not
// above 0 (a suspended security, or one before its first trade, has no change).
double computed_change_percent(double price, double prev_close);
double computed_change_amount(double price, double prev_close);
// Whether a change can be stated at all: price and previous close above 0.
bool has_change_basis(double price, double prev_close);

}  // namespace quotes
