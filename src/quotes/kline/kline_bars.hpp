#pragma once
// Candlestick bars, their period, and the checks every K-line source applies
// before its bars leave: the validity predicate, normalisation and the
// completeness test.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quotes {

struct KlineBar {
  std::int64_t ts = 0;  // epoch milliseconds
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;  // shares
  double amount = 0;  // quote currency; 0 where the source gives none
};

enum class KlinePeriod { Minute, Day, Week, Month };

using KlineBars = base::Result<std::vector<KlineBar>>;

// Accepts the period names after trimming white space and lower-casing ASCII;
// the refusal names the caller's text as sent.
base::Result<KlinePeriod> parse_kline_period(std::string_view text);

// "day", "week", "month" (and "minute" for Minute).
const char* kline_period_name(KlinePeriod period);

bool is_valid_kline_bar(const KlineBar& bar);

// Keeps the valid bars, sorts them by time (stable) and keeps the first bar of
// every run with the same time.
std::vector<KlineBar> normalize_kline_bars(std::vector<KlineBar> bars);

// Normalises and refuses a segment with nothing usable, or with fewer usable
// bars than four fifths of the rows the provider sent.
KlineBars validate_kline_segment(std::vector<KlineBar> bars, std::size_t raw_count,
                                 std::string_view label);

void to_json(nlohmann::ordered_json& out, const KlineBar& bar);

}  // namespace quotes
