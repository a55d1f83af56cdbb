#pragma once
// The text rules every area shares: Unicode trimming, ASCII case and digits,
// header lines and UTF-8 sequences. Each is defined here once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace market {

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

// Decodes one well-formed UTF-8 sequence at `pos` into `out`; its length, or
// 0 when the bytes there are not a valid sequence.
std::size_t decode_utf8_at(std::string_view s, std::size_t pos, char32_t& out);

// True for a code point with the White_Space property.
bool is_unicode_white_space(char32_t c);

// Offset of the first byte that does not start a valid UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF are not valid).
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The text with every byte that does not start a valid sequence replaced by
// U+FFFD, so outside text can enter a reply or a message.
std::string valid_utf8(std::string_view bytes);

}  // namespace market
