#pragma once
// The text rules every layer shares: Unicode white space and trimming, ASCII
// case and digits, header lines, and (in utf8.hpp) UTF-8 sequences. Each is
// defined here once.

#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace text {

// Removes Unicode white space (the White_Space property) from both ends of a
// UTF-8 text. Bytes that are not valid UTF-8 are never treated as space.
std::string_view trim_unicode_whitespace(std::string_view text);

// ASCII letters lower-cased (upper-cased); every other byte unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// True when `line` begins with `prefix`, ASCII letters compared without case
// (HTTP header names).
bool starts_with_ascii_nocase(std::string_view line, std::string_view prefix);

// An HTTP header line or value without the spaces and tabs before it and the
// spaces, tabs, CR and LF after it.
std::string_view trim_header_text(std::string_view text);

// True when every byte is an ASCII digit (and for the empty text).
bool is_ascii_digits(std::string_view text);

// True for a code point with the White_Space property.
bool is_unicode_white_space(char32_t c);

}  // namespace text
