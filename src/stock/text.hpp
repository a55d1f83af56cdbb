#pragma once
// Small text helpers shared by the quote engine's rules and parsers.

#include <string>
#include <string_view>

namespace stock {

// Unicode white space (UTF-8) trimmed from both ends.
std::string_view trim_space(std::string_view text);
// ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string_view text);
bool is_ascii_digits(std::string_view text);

}  // namespace stock
