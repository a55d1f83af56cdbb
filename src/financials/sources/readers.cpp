/*
 * Converts loosely typed JSON values into optional numbers, texts, booleans and dates, so that
 * unusable input becomes an absent value instead of an exception. Lookups go through member and
 * at_path, which answer a missing key with a shared null; the converters treat that null like any
 * other value of the wrong type, so calls can be chained without checks. The item functions search
 * a list of named entries by alias and use the same number reader. Rounding and percentage scaling
 * share one table of powers of ten.
 */
#include "financials/sources/readers.hpp"

#include "text/text.hpp"

#include <array>
#include <charconv>
#include <cmath>


namespace market::financials {
namespace {

using json = nlohmann::json;

// One null with static lifetime, so that functions returning a reference have something to refer
// to when a key is missing.
const json& null_json() {
  static const json null_value;
  return null_value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the whole text as a decimal floating-point number.
std::optional<double> parse_decimal(std::string_view text) {
  // std::from_chars does not accept a leading plus sign, so one is removed first; a lone "+" then
  // counts as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The number must fill the whole text: "12.5x" gives none, and so does a value out of range such
  // as "1e999".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Needed after parsing too, since std::from_chars accepts texts such as "inf" and "nan".
std::optional<double> finite(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

double power_of_ten(int decimals) {
  static constexpr std::array<double, 9> powers{1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  // The table covers 0 to 8 places; other counts, negative ones included, go to std::pow.
  return decimals >= 0 && decimals < static_cast<int>(powers.size()) ? powers[decimals] : std::pow(10.0, decimals);
}

template <class Read>
std::optional<double> first_item(const json& items, std::span<const std::string_view> aliases,
                                 const char* value_key, Read read) {
  if (!items.is_array()) return std::nullopt;
  // Alias order outranks item order, and an unreadable value does not end the search. With aliases
  // A, B and items B = 5, A = "--", A is tried first and gives nothing, then B gives 5.
  for (const auto alias : aliases) {
    for (const auto& item : items) {
      const auto& field = member(item, "item_field");
      if (!field.is_string() || field.get_ref<const std::string&>() != alias) continue;
      if (auto number = read(member(item, value_key))) return number;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> json_number(const json& value) {
  if (value.is_number()) return finite(value.get<double>());
  if (!value.is_string()) return std::nullopt;
  const std::string trimmed(text::trim_unicode_whitespace(value.get_ref<const std::string&>()));
  std::string text;
  text.reserve(trimmed.size());
  for (char c : trimmed) {
    // Commas are dropped wherever they stand, so "1,234.5%" ends up as 1234.5; the percent sign
    // does not divide by 100.
    if (c != ',') text.push_back(c);
  }
  if (text.empty() || text == "--" || text::ascii_lower(text) == "null") return std::nullopt;
  std::string_view digits = text;
  while (!digits.empty() && digits.back() == '%') digits.remove_suffix(1);
  const auto number = parse_decimal(digits);
  return number ? finite(*number) : std::nullopt;
}

std::optional<std::string> json_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto trimmed = text::trim_unicode_whitespace(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<bool> json_bool(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Tested before is_number_integer, which is also true for unsigned values; this way values above
  // the signed range are read in their own type.
  if (value.is_number_unsigned()) {
    // Only the two integers; 1.0 or 1e0 arrive as floating-point numbers.
    const auto n = value.get<std::uint64_t>();
    return n <= 1 ? std::optional<bool>(n == 1) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n == 0 || n == 1 ? std::optional<bool>(n == 1) : std::nullopt;
  }
  if (value.is_number()) return std::nullopt;
  if (!value.is_string()) return std::nullopt;
  const auto text = text::ascii_lower(text::trim_unicode_whitespace(value.get_ref<const std::string&>()));
  if (text == "0" || text == "n" || text == "no" || text == "否" || text == "false") return false;
  if (text == "1" || text == "y" || text == "yes" || text == "是" || text == "true") return true;
  return std::nullopt;
}

std::optional<std::string> normalize_date(std::string_view raw) {
  const auto text = text::trim_unicode_whitespace(raw);
  // The length test comes first so that text[4] and the cut at 10 bytes stay in bounds.
  // "2024-03-31 00:00:00" gives "2024-03-31".
  if (text.size() >= 10 && text[4] == '-') {
    // A cut through a multi-byte character is no date.
    if (text.size() > 10 && text::is_utf8_continuation(text[10])) return std::nullopt;
    return std::string(text.substr(0, 10));
  }
  std::string digits;
  // Collects digits across any separators: "2024年03月31日" gives 20240331 and then 2024-03-31.
  // "2024/3/31" has only seven digits and gives none.
  for (char c : text) {
    if (is_digit(c)) digits.push_back(c);
    if (digits.size() == 8) break;
  }
  if (digits.size() != 8) return std::nullopt;
  return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

std::optional<std::string> normalize_date(const json& value) {
  if (!value.is_string()) return std::nullopt;
  // The explicit string_view selects the text overload; a std::string could convert to json as
  // well.
  return normalize_date(std::string_view(value.get_ref<const std::string&>()));
}

std::optional<double> item_number(const json& items, std::span<const std::string_view> aliases) {
  return first_item(items, aliases, "item_value", [](const json& v) { return json_number(v); });
}

std::optional<double> item_yoy_percent(const json& items, std::span<const std::string_view> aliases) {
  const auto change = first_item(items, aliases, "item_tongbi", [](const json& v) { return json_number(v); });
  if (!change) return std::nullopt;
  // The change is a fraction here: 0.125 becomes 12.5.
  return percent_to(*change, 6);
}

std::string report_name(std::string_view date) {
  // Keeps the substr below in range for short or empty dates.
  if (date.size() < 10) return "定期报告";
  const auto month_day = date.substr(5, 5);
  if (month_day == "03-31") return "一季报";
  if (month_day == "06-30") return "中报";
  if (month_day == "09-30") return "三季报";
  if (month_day == "12-31") return "年报";
  return "定期报告";
}

double round_to(double value, int decimals) {
  const double scale = power_of_ten(decimals);
  // round_to(1.25, 1) scales to 12.5, rounds to 13 and gives 1.3; -1.25 gives -1.3.
  return std::round(value * scale) / scale;
}

double percent_to(double value, int decimals) {
  const double scale = power_of_ten(decimals);
  // Places are counted after the conversion to percent: one third with 4 decimals gives 33.3333.
  return std::round(value * 100.0 * scale) / scale;
}

// The reference points into `object` or to the shared null, so the object must outlive its use.
const json& member(const json& object, std::string_view key) {
  if (!object.is_object()) return null_json();
  const auto it = object.find(key);
  return it == object.end() ? null_json() : *it;
}

const json& at_path(const json& root, std::initializer_list<std::string_view> path) {
  const json* at = &root;
  // Once a key is missing, the shared null is carried through the remaining keys, as it is not an
  // object either.
  for (const auto key : path) at = &member(*at, key);
  return *at;
}

std::string shortest_decimal(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  // Fixed notation needs 309 digits for the largest doubles and more than 320 places for the
  // smallest; 400 characters hold both.
  std::array<char, 400> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer.data(), end);
}

}  // namespace market::financials
