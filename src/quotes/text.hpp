#pragma once
// The shared text rules (market/text.hpp) under the quote engine's names.

#include <string_view>

#include "market_core/text.hpp"

namespace stock {

using market::ascii_lower;
using market::is_ascii_digits;

// Unicode white space (UTF-8) trimmed from both ends.
inline std::string_view trim_space(std::string_view text) { return market::trim_unicode_whitespace(text); }

}  // namespace stock
