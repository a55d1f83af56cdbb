#pragma once
// Small text helpers shared by the text-format quote parsers.

#include <optional>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace quotes {

// A decimal floating-point literal (sign, fraction and exponent allowed),
// white space trimmed (market::trim_unicode_whitespace), that reads as a finite number.
std::optional<double> parse_finite_decimal(std::string_view text);

// Every leading and trailing double quote removed.
std::string_view strip_quotes(std::string_view text);

// The parts of `text` between every `sep` (n separators give n + 1 parts).
std::vector<std::string_view> split_all(std::string_view text, char sep);
// The same into `parts` (cleared first), so a loop reuses one buffer.
void split_into(std::string_view text, char sep, std::vector<std::string_view>& parts);

}  // namespace quotes
