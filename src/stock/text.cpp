/*
 * Trims white space from both ends of UTF-8 text without copying it, and handles ASCII case and
 * digits byte by byte. The trim walks forward with a matcher that recognises one space character
 * at a given byte, then walks backward by trying the same matcher one, two and three bytes before
 * the end. The trimmed view points into the caller's text and must not outlive it.
 */
#include "stock/text.hpp"

#include <algorithm>
#include <cstdint>

namespace stock {
namespace {

// Length of the white-space character starting at text[i], 0 when none.
std::size_t space_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  // Gives 0 for a truncated or broken sequence. 0 is none of the code points tested below, so
  // malformed bytes count as text.
  auto cp_len = [&](std::size_t len) -> std::uint32_t {
    if (i + len > text.size()) return 0;
    std::uint32_t cp = b & (len == 2 ? 0x1F : 0x0F);
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (c & 0x3F);
    }
    return cp;
  };
  if ((b & 0xE0) == 0xC0) {
    const auto cp = cp_len(2);
    return cp == 0x85 || cp == 0xA0 ? 2 : 0;
  }
  if ((b & 0xF0) == 0xE0) {
    const auto cp = cp_len(3);
    const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                       cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    return space ? 3 : 0;
  }
  return 0;
}

// Length of a white-space character ending at text[end-1], 0 when none.
std::size_t space_before(std::string_view text, std::size_t end) {
  // The match must fill the tried length exactly. For "a" followed by C2 A0, length 1 sees a lone
  // A0 and fails; length 2 decodes to 0xA0 and matches.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (space_at(text, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto n = space_before(text, end);
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An empty text passes, as all_of is true over no bytes.
bool is_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace stock
