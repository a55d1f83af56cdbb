#pragma once
// The UTF-8 rules every layer shares: which bytes form a sequence, how a code
// point is written, and where a text may be cut. Each is defined here once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// True for a byte that continues a sequence (10xxxxxx) and so never starts a
// character.
constexpr bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
constexpr bool is_utf8_continuation(char byte) { return is_utf8_continuation(static_cast<unsigned char>(byte)); }

// Decodes one well-formed UTF-8 sequence at `pos` into `out`; its length, or
// 0 when the bytes there are not a valid sequence.
std::size_t decode_utf8_at(std::string_view s, std::size_t pos, char32_t& out);

// Writes `cp` (at most U+10FFFF) as UTF-8 at `out`, at most 4 bytes; returns
// the end. Inline: the character-set decoders write every character with it.
inline char* put_utf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

inline void append_utf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, put_utf8(bytes, cp));
}

// Offset of the first byte that does not start a valid UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF are not valid).
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The text with every byte that does not start a valid sequence replaced by
// U+FFFD, so outside text can enter a reply or a message.
std::string valid_utf8(std::string_view bytes);

// The number of characters of a UTF-8 text: its bytes that are not
// continuation bytes.
std::size_t utf8_length(std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that does not
// split a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);
// At most `max_bytes` bytes of `text` from `from` (nothing when `from` is past
// its end), cut back the same way: a window into a page that never ends
// inside a character.
std::string_view utf8_window(std::string_view text, std::size_t from, std::size_t max_bytes);

}  // namespace text
