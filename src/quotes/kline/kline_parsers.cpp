/*
 * Turns providers' JSON replies into KlineBar lists. Each parser walks down to its rows or columns
 * with find_member, reads the fields into optionals and builds a bar only when time, prices and
 * volume are all readable. Missing structure fails the whole reply, whereas an unreadable row is
 * merely left out, and the row count given to validate_kline_segment decides whether too many were
 * lost. The Eastmoney and Tencent parsers pass volume through normalize_volume; the Yahoo one
 * takes it as it comes and converts its own times. No state survives a call.
 */
#include "quotes/kline/kline_parsers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "market_core/security_identity.hpp"
#include "quotes/china_time.hpp"
#include "quotes/json_values.hpp"
#include "text/text.hpp"
#include "quotes/sources/yahoo_quote.hpp"

namespace quotes {
namespace {

using json = nlohmann::json;

// Gives nullptr both for a missing key and for a value that is not an object, so lookups can be
// chained with a single test. A member holding JSON null still gives a pointer, which is why
// callers check the type as well. The pointer leads into obj and lives no longer than it.
const json* find_member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A decimal number written as text, trimmed; only finite values count.
std::optional<double> text_number(std::string_view text) {
  text = text::trim_unicode_whitespace(text);
  // std::from_chars refuses a plus sign, so "+5" is read as "5". In "+-5" the plus is left in
  // place to make the parse fail; removing it would turn the text into a valid -5.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Tells normalize_volume whether the provider's volume is counted in hands rather than shares.
bool counts_as_hands(const market::AssetKey& asset) { return asset.market != "hk" && asset.market != "us"; }

// Empty fields are kept, so column positions hold: "a,,b" gives three fields and an empty text
// gives one. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_by(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const auto pos = text.find(sep);
    out.push_back(text.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    text.remove_prefix(pos + 1);
  }
}

// Runs of white space count as one separator and no empty fields arise: " a  b " gives two, a
// blank text none. The views point into the caller's text here too.
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

KlineBars parse_eastmoney_rows(const json& reply, std::string_view row_key, const market::AssetKey& asset,
                               std::string_view eastmoney_symbol) {
  const json* data = find_member(reply, "data");
  if (!data || !data->is_object()) return KlineBars::fail("东财K线响应缺少data");
  // For hk and us the reply must name the security that was asked for, or another one's bars could
  // be returned under its code. Market 116 and code "00700" join to "116.00700", which has to
  // equal the requested symbol. json_text lets either part arrive as a number or a text.
  if (asset.market == "hk" || asset.market == "us") {
    const json* code = find_member(*data, "code");
    const auto code_text = code ? json_text(*code) : std::nullopt;
    if (!code_text) return KlineBars::fail("东财K线响应缺少证券代码");
    const json* mkt = find_member(*data, "market");
    const auto market_text = mkt ? json_text(*mkt) : std::nullopt;
    if (!market_text) return KlineBars::fail("东财K线响应缺少市场代码");
    if (*market_text + "." + *code_text != eastmoney_symbol) return KlineBars::fail("东财K线响应证券身份不匹配");
  }
  const json* rows = find_member(*data, row_key);
  if (!rows || !rows->is_array()) return KlineBars::fail("东财K线响应缺少" + std::string(row_key));

  const bool hands = counts_as_hands(asset);
  std::vector<KlineBar> bars;
  bars.reserve(rows->size());
  for (const auto& row : *rows) {
    if (!row.is_string()) continue;
    const auto fields = split_by(row.get_ref<const std::string&>(), ',');
    if (fields.size() < 7) continue;
    // The row puts close before high and low, while KlineBar is filled as open, high, low, close.
    // Keep the two orders apart when editing.
    const auto ts = parse_market_timestamp(fields[0], asset.market);
    const auto open = text_number(fields[1]);
    const auto close = text_number(fields[2]);
    const auto high = text_number(fields[3]);
    const auto low = text_number(fields[4]);
    const auto volume = text_number(fields[5]);
    if (!ts || !open || !close || !high || !low || !volume) continue;
    // An unreadable amount becomes 0 and the bar stays; the other fields have to be readable.
    bars.push_back(KlineBar{*ts, *open, *high, *low, *close, market::normalize_volume(asset, hands, *volume),
                            text_number(fields[6]).value_or(0.0)});
  }
  // The full row count is passed, so skipped rows weigh against completeness: 3 unreadable rows
  // out of 10 leave at most 7 bars, and the reply is refused.
  return validate_kline_segment(std::move(bars), rows->size(), "东财");
}

KlineBars parse_tencent_period(const json& reply, std::string_view symbol, KlinePeriod period,
                               const market::AssetKey& asset) {
  const json* data = find_member(reply, "data");
  const json* stock_data = data ? find_member(*data, symbol) : nullptr;
  if (!stock_data) return KlineBars::fail("腾讯K线响应缺少股票数据");
  const std::string name = kline_period_name(period);
  const std::string adjusted = "qfq" + name;
  // A member that is not an array counts as absent, so the fallback below also covers a key that
  // exists with the wrong type.
  auto array_at = [&](const std::string& key) -> const json* {
    const json* v = find_member(*stock_data, key);
    return v && v->is_array() ? v : nullptr;
  };
  const json* rows = nullptr;
  // Other markets than hk and us must supply the adjusted array, and a plain one is not accepted
  // in its place, so unadjusted prices cannot slip in unnoticed. For hk and us the plain key comes
  // first: for Day, "day" and then "qfqday".
  if (asset.market != "hk" && asset.market != "us") {
    rows = array_at(adjusted);
    if (!rows) return KlineBars::fail("腾讯K线响应缺少前复权数组" + adjusted);
  } else {
    rows = array_at(name);
    if (!rows) rows = array_at(adjusted);
    if (!rows) return KlineBars::fail("腾讯K线响应缺少外盘数组" + name + "或兼容数组" + adjusted);
  }

  const bool hands = counts_as_hands(asset);
  std::vector<KlineBar> bars;
  bars.reserve(rows->size());
  for (const auto& row : *rows) {
    if (!row.is_array() || row.size() < 6) continue;
    const auto time_text = json_text(row[0]);
    const auto ts = time_text ? parse_market_timestamp(*time_text, asset.market) : std::nullopt;
    const auto open = json_number(row[1]);
    const auto close = json_number(row[2]);
    const auto high = json_number(row[3]);
    const auto low = json_number(row[4]);
    const auto volume = json_number(row[5]);
    if (!ts || !open || !close || !high || !low || !volume) continue;
    // The seventh element is optional. When it is absent, or of a kind json_number cannot read,
    // the amount is 0 and the bar is kept.
    const double amount = row.size() > 6 ? json_number(row[6]).value_or(0.0) : 0.0;
    bars.push_back(KlineBar{*ts, *open, *high, *low, *close, market::normalize_volume(asset, hands, *volume), amount});
  }
  return validate_kline_segment(std::move(bars), rows->size(), "腾讯");
}

KlineBars parse_tencent_minute(const json& reply, std::string_view symbol, const market::AssetKey& asset) {
  const json* data = find_member(reply, "data");
  const json* stock_data = data ? find_member(*data, symbol) : nullptr;
  const json* day = stock_data ? find_member(*stock_data, "data") : nullptr;
  if (!day) return KlineBars::fail("腾讯分时响应缺少股票数据");
  const json* date = find_member(*day, "date");
  if (!date || !date->is_string()) return KlineBars::fail("腾讯分时响应缺少交易日期");
  const json* rows = find_member(*day, "data");
  if (!rows || !rows->is_array()) return KlineBars::fail("腾讯分时响应缺少走势数据");

  const std::string& date_text = date->get_ref<const std::string&>();
  const bool hands = counts_as_hands(asset);
  // Running totals of the last readable row. Starting from 0 gives the first bar everything traded
  // up to its minute.
  double prev_volume = 0;
  double prev_amount = 0;
  std::vector<KlineBar> bars;
  bars.reserve(rows->size());
  for (const auto& row : *rows) {
    if (!row.is_string()) continue;
    const auto fields = split_whitespace(row.get_ref<const std::string&>());
    if (fields.size() < 4) continue;
    const auto ts = parse_china_timestamp(date_text, fields[0]);
    const auto price = text_number(fields[1]);
    const auto volume = text_number(fields[2]);
    const auto amount = text_number(fields[3]);
    if (!ts || !price || !volume || !amount) continue;
    // Totals of 100 and then 250 give bars of 100 and 150. A total that falls gives 0, and the
    // lower figure becomes the new base. A skipped row leaves the base alone, so its trading is
    // counted in the next readable bar. The difference is taken in the provider's unit, before
    // normalize_volume.
    const double dv = *volume - prev_volume;
    const double da = *amount - prev_amount;
    bars.push_back(KlineBar{*ts, *price, *price, *price, *price,
                            market::normalize_volume(asset, hands, dv < 0 ? 0.0 : dv), da < 0 ? 0.0 : da});
    prev_volume = *volume;
    prev_amount = *amount;
  }
  return validate_kline_segment(std::move(bars), rows->size(), "腾讯");
}

KlineBars parse_yahoo_kline(const json& reply, std::string_view symbol) {
  auto chart = yahoo_chart_result(reply, std::string(symbol));
  if (!chart) return KlineBars::fail(chart.error());
  const json& result = **chart;
  const json* timestamps = find_member(result, "timestamp");
  if (!timestamps || !timestamps->is_array()) return KlineBars::fail("Yahoo chart响应缺少timestamp");
  const json* indicators = find_member(result, "indicators");
  const json* quotes = indicators ? find_member(*indicators, "quote") : nullptr;
  if (!quotes || !quotes->is_array() || quotes->empty()) return KlineBars::fail("Yahoo chart响应缺少quote");
  // Only the first quote entry is read. If it is not an object, the column lookup below fails with
  // the message for "open".
  const json& quote = (*quotes)[0];
  const json* columns[5] = {};
  // This order matches the KlineBar fields after ts, so v[0] to v[4] can be passed straight
  // through when the bar is built.
  const char* names[5] = {"open", "high", "low", "close", "volume"};
  for (int i = 0; i < 5; ++i) {
    columns[i] = find_member(quote, names[i]);
    if (!columns[i] || !columns[i]->is_array()) return KlineBars::fail(std::string("Yahoo chart响应缺少") + names[i]);
  }
  const std::size_t n = timestamps->size();
  // Columns are joined to timestamps by index alone, so a shorter or longer one would leave no way
  // to tell which value belongs to which time.
  for (const json* c : columns) {
    if (c->size() != n) return KlineBars::fail("Yahoo chart响应K线数组长度不一致");
  }

  std::vector<KlineBar> bars;
  bars.reserve(n);
  std::size_t complete = 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < n; ++i) {
    const json& t = (*timestamps)[i];
    std::optional<std::int64_t> seconds;
    // The unsigned test must come first, because is_number_integer is true for unsigned values as
    // well. A value above the int64 range leaves seconds empty, and the row is skipped.
    if (t.is_number_unsigned()) {
      const auto u = t.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(kMax)) seconds = static_cast<std::int64_t>(u);
    } else if (t.is_number_integer()) {
      seconds = t.get<std::int64_t>();
    }
    std::optional<double> v[5];
    bool ok = seconds.has_value();
    for (int k = 0; k < 5 && ok; ++k) {
      v[k] = json_number((*columns[k])[i]);
      ok = v[k].has_value();
    }
    if (!ok) continue;
    // Counts only rows whose time and five values are all readable, and this count is what
    // validation receives. Null entries therefore do not weigh against completeness: with 100
    // timestamps and 30 null rows, 70 are complete and 56 valid bars suffice.
    ++complete;
    std::int64_t ts = 0;
    // Seconds become milliseconds. On overflow the builtin returns true and ts is set to the
    // nearest limit instead of a wrapped value; the negative limit is then dropped by the check
    // that ts is positive.
    if (__builtin_mul_overflow(*seconds, std::int64_t{1000}, &ts)) ts = *seconds < 0 ? kMin : kMax;
    bars.push_back(KlineBar{ts, *v[0], *v[1], *v[2], *v[3], *v[4], 0.0});
  }
  return validate_kline_segment(std::move(bars), complete, "Yahoo");
}

}  // namespace quotes
