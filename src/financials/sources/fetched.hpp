#pragma once
// A fetched data set, or the market error that says why there is none.

#include <optional>
#include <utility>

#include "market_core/errors.hpp"

namespace market::financials {

template <class T>
struct Fetched {
  std::optional<T> value;
  MarketError error;  // meaningful only without a value

  static Fetched ok(T v) { return Fetched{std::move(v), {}}; }
  static Fetched fail(MarketError e) { return Fetched{std::nullopt, std::move(e)}; }

  explicit operator bool() const { return value.has_value(); }
};

}  // namespace market::financials
