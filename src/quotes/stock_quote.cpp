/*
 * Serialises quotes to JSON and supplies the shared change arithmetic, which gives 0 when there is
 * no positive price and previous close.
 */
#include "quotes/stock_quote.hpp"

#include <cmath>

#include "market_core/json_record.hpp"

namespace quotes {
namespace {

// JSON has no NaN or infinity, so those become null.
nlohmann::ordered_json number(double v) {
  return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const StockQuote& q) {
  j["market"] = q.market;
  j["code"] = q.code;
  j["name"] = q.name;
  j["price"] = number(q.price);
  j["changePercent"] = number(q.change_percent);
  j["changeAmount"] = number(q.change_amount);
  j["prevClose"] = number(q.prev_close);
  j["open"] = number(q.open);
  j["high"] = number(q.high);
  j["low"] = number(q.low);
  j["volume"] = number(q.volume);
  j["amount"] = number(q.amount);
  // An unset rate is written as null, so the key stays present.
  j["turnoverRate"] = q.turnover_rate ? number(*q.turnover_rate) : nlohmann::ordered_json(nullptr);
  j["quoteTime"] = market::or_null(q.quote_time);
  j["source"] = q.source;
}

// Rounds to two decimals, halves away from zero: 10.126 becomes 1012.6, then 1013, then 10.13.
double round2(double value) { return std::round(value * 100.0) / 100.0; }

// Guards the division below against a previous close of 0, and NaN fails it too.
bool has_change_basis(double price, double prev_close) { return price > 0 && prev_close > 0; }

double computed_change_percent(double price, double prev_close) {
  return has_change_basis(price, prev_close) ? round2((price - prev_close) / prev_close * 100.0) : 0.0;
}

double computed_change_amount(double price, double prev_close) {
  return has_change_basis(price, prev_close) ? round2(price - prev_close) : 0.0;
}

}  // namespace quotes
