/*
 * Reads numbers and fields out of text replies. Numbers pass a strict shape check before
 * conversion, so forms that the library would accept, such as "inf", never reach it. The splitting
 * and stripping helpers return views into the caller's text, which must outlive them.
 */
#include "quotes/quote_text.hpp"

#include <charconv>
#include <cmath>

namespace quotes {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts [+-] digits [. digits] [(e|E) [+-] digits], with at least one digit
// in the mantissa; "inf", "nan" and hexadecimal forms are refused.
bool is_decimal_literal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Counted across the decimal point, so "5." and ".5" pass while "." alone does not.
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<double> parse_finite_decimal(std::string_view text) {
  text = text::trim_unicode_whitespace(text);
  if (!is_decimal_literal(text)) return std::nullopt;
  // from_chars does not accept a leading plus. The shape check has already refused a second sign,
  // so "+-5" can't slip through as -5.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A well-formed literal can still be out of range: "1e999" sets ec and gives nothing.
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

void split_into(std::string_view text, char sep, std::vector<std::string_view>& parts) {
  parts.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      // The rest after the last separator is a part even when empty: "a,,b" gives three parts,
      // "a," gives two and an empty text gives one.
      parts.push_back(text.substr(start));
      return;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> split_all(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  split_into(text, sep, parts);
  return parts;
}


}  // namespace quotes
