/*
 * Extracts numbers and texts from JSON values, giving an empty optional or a null pointer when the
 * type or content does not fit. A text becomes a number in two passes: a grammar check on the
 * trimmed text, then std::from_chars, which has to consume all of it. The optionals own what they
 * return, while text_arg points into the arguments object and is valid only as long as that object
 * stays unchanged.
 */
#include "quotes/json_values.hpp"

#include <charconv>
#include <cmath>

#include "text/text.hpp"

namespace quotes {
namespace {

bool is_decimal_literal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // Either side of the point may be empty, but not both: "5." and ".5" pass, "." and "-" do not.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<double> json_number(const nlohmann::json& value) {
  if (value.is_number()) {
    const double v = value.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = text::trim_unicode_whitespace(value.get_ref<const std::string&>());
  if (!is_decimal_literal(text)) return std::nullopt;
  // std::from_chars takes a leading minus but no plus. The grammar check has already refused an
  // empty text, so front() has a character to read.
  if (text.front() == '+') text.remove_prefix(1);
  double parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // A literal can be well formed and still not fit a double: "1e999" is reported as out of range
  // here.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) {
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::string> json_text(const nlohmann::json& value) {
  if (value.is_string()) return std::string(text::trim_unicode_whitespace(value.get_ref<const std::string&>()));
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

const std::string* text_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace quotes
