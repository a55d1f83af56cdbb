/*
 * Decodes UTF-8 one sequence at a time and builds validation and repair on that decoder, whose 0
 * marks an invalid byte. Counting and cutting do not decode: they look just at the continuation
 * bits, so their results are meaningful for text that is already valid.
 */
#include "text/utf8.hpp"

#include <algorithm>

namespace text {

// `pos` must be below s.size(), as the first byte is read unchecked. `out` is written on success
// alone.
std::size_t decode_utf8_at(std::string_view s, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    // Continuation bytes, C0 and C1 (leads of overlong forms) and F5 to FF (past U+10FFFF) cannot
    // start a sequence.
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (!is_utf8_continuation(b)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Two-byte forms need no overlong test because their leads start at C2. E0 80 80 decodes to 0
  // and is refused here.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  out = cp;
  return len;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = decode_utf8_at(bytes, i, cp);
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes).has_value(); }

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = decode_utf8_at(bytes, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // One byte at a time, so a good character after a broken one survives: E2 82 41 gives two
      // replacements and then "A".
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_utf8_continuation(c); }));
}

std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte dropped; while it continues a sequence, the cut moves back.
  // Cutting C3 A9 to one byte gives an empty view.
  std::size_t end = max_bytes;
  while (end > 0 && is_utf8_continuation(text[end])) --end;
  return text.substr(0, end);
}

std::string_view utf8_window(std::string_view text, std::size_t from, std::size_t max_bytes) {
  // Just the end is adjusted. `from` is used as given, so it has to be a character start for the
  // window to hold whole characters.
  if (from >= text.size()) return {};
  return cut_utf8(text.substr(from), max_bytes);
}

}  // namespace text
