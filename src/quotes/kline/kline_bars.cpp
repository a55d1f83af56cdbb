/*
 * Translates period names to and from KlinePeriod and decides which bars are fit to be returned.
 * validate_kline_segment runs normalize_kline_bars, which filters with is_valid_kline_bar, sorts
 * and removes repeated times, and then weighs the survivors against the row count its caller
 * supplies. Failures are returned as results carrying a message.
 */
#include "quotes/kline/kline_bars.hpp"

#include <algorithm>
#include <cmath>

#include "text/text.hpp"

namespace quotes {

base::Result<KlinePeriod> parse_kline_period(std::string_view text) {
  std::string key(text::trim_unicode_whitespace(text));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (key == "min" || key == "minute" || key == "intraday") return base::Result<KlinePeriod>::ok(KlinePeriod::Minute);
  if (key == "day" || key == "daily") return base::Result<KlinePeriod>::ok(KlinePeriod::Day);
  if (key == "week" || key == "weekly") return base::Result<KlinePeriod>::ok(KlinePeriod::Week);
  if (key == "month" || key == "monthly") return base::Result<KlinePeriod>::ok(KlinePeriod::Month);
  return base::Result<KlinePeriod>::fail("不支持的K线周期: " + std::string(text));
}

const char* kline_period_name(KlinePeriod period) {
  switch (period) {
    case KlinePeriod::Minute: return "minute";
    case KlinePeriod::Day: return "day";
    case KlinePeriod::Week: return "week";
    case KlinePeriod::Month: return "month";
  }
  return "day";
}

// Zero is allowed for prices, volume and amount, but the time must be positive. NaN and infinity
// are refused first, so the comparisons below work on ordinary numbers.
bool is_valid_kline_bar(const KlineBar& b) {
  for (double v : {b.open, b.high, b.low, b.close, b.volume, b.amount}) {
    if (!std::isfinite(v) || v < 0) return false;
  }
  return b.ts > 0 && b.high >= b.open && b.high >= b.close && b.high >= b.low &&
         b.low <= b.open && b.low <= b.close;
}

std::vector<KlineBar> normalize_kline_bars(std::vector<KlineBar> bars) {
  std::erase_if(bars, [](const KlineBar& b) { return !is_valid_kline_bar(b); });
  // std::unique compares neighbours only, so equal times must be adjacent before it runs. The
  // stable sort keeps them in arrival order, which makes the survivor the bar the provider sent
  // first.
  std::stable_sort(bars.begin(), bars.end(),
                   [](const KlineBar& a, const KlineBar& b) { return a.ts < b.ts; });
  auto last = std::unique(bars.begin(), bars.end(),
                          [](const KlineBar& a, const KlineBar& b) { return a.ts == b.ts; });
  bars.erase(last, bars.end());
  return bars;
}

KlineBars validate_kline_segment(std::vector<KlineBar> bars, std::size_t raw_count,
                                 std::string_view label) {
  bars = normalize_kline_bars(std::move(bars));
  const std::string name(label);
  if (raw_count == 0 || bars.empty()) return KlineBars::fail(name + "未返回可用K线");
  const std::size_t usable = bars.size();
  // Whole-number form of usable / raw_count < 0.8, with no rounding. Of 10 rows, 8 bars pass (40 <
  // 40 is false) and 7 are refused (35 < 40). Bars removed as duplicates count as lost too.
  if (usable * 5 < raw_count * 4) {
    return KlineBars::fail(name + "K线完整性不足: raw=" + std::to_string(raw_count) +
                           " usable=" + std::to_string(usable));
  }
  return KlineBars::ok(std::move(bars));
}

void to_json(nlohmann::ordered_json& j, const KlineBar& b) {
  j["ts"] = b.ts;
  j["open"] = b.open;
  j["high"] = b.high;
  j["low"] = b.low;
  j["close"] = b.close;
  j["volume"] = b.volume;
  j["amount"] = b.amount;
}

}  // namespace quotes
