#include "market_core/gb18030.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/utf8.hpp"

namespace market {
namespace {

struct Gb18030Range {
  std::uint32_t pointer;
  std::uint32_t code_point;
};

#include "market_core/gb18030_index.inc"

constexpr std::uint32_t kNone = 0xFFFFFFFF;

char* put_replacement(char* out) { return text::put_utf8(out, 0xFFFD); }

std::uint32_t four_byte_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return kNone;
  if (pointer >= 189000) return 0x10000 + pointer - 189000;
  // The last range starting at or before the pointer.
  const auto* end = std::end(kGb18030Ranges);
  const auto* it = std::upper_bound(std::begin(kGb18030Ranges), end, pointer,
                                    [](std::uint32_t p, const Gb18030Range& r) { return p < r.pointer; });
  --it;  // the first range starts at pointer 0
  return it->code_point + (pointer - it->pointer);
}

bool is_lead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
bool is_digit(unsigned char b) { return b >= 0x30 && b <= 0x39; }

// Length of the run of ASCII bytes at the start of [p, end).
std::size_t ascii_run(const unsigned char* p, const unsigned char* end) {
  const unsigned char* start = p;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ULL) break;
    p += 8;
  }
  while (p < end && *p < 0x80) ++p;
  return static_cast<std::size_t>(p - start);
}

}  // namespace

std::string decode_gb18030(std::string_view bytes) {
  // No input byte grows to more than three output bytes (a lone byte that
  // becomes U+FFFD or U+20AC).
  std::string result(bytes.size() * 3, '\0');
  char* out = result.data();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      const std::size_t n = ascii_run(p, end);
      std::memcpy(out, p, n);
      out += n;
      p += n;
      continue;
    }
    const unsigned char b = *p;
    if (b == 0x80) {
      out = text::put_utf8(out, 0x20AC);
      ++p;
      continue;
    }
    if (b == 0xFF) {
      out = put_replacement(out);
      ++p;
      continue;
    }
    // b is a lead byte; a sequence cut off by the end is one error.
    if (end - p < 2) {
      out = put_replacement(out);
      break;
    }
    const unsigned char b2 = p[1];
    if (is_digit(b2)) {
      if (end - p < 3) {
        out = put_replacement(out);
        break;
      }
      if (!is_lead(p[2])) {
        out = put_replacement(out);  // the second and third bytes are read again
        ++p;
        continue;
      }
      if (end - p < 4) {
        out = put_replacement(out);
        break;
      }
      if (!is_digit(p[3])) {
        out = put_replacement(out);
        ++p;
        continue;
      }
      const std::uint32_t pointer = (b - 0x81u) * 12600u + (b2 - 0x30u) * 1260u + (p[2] - 0x81u) * 10u +
                                    (p[3] - 0x30u);
      const std::uint32_t cp = four_byte_code_point(pointer);
      out = cp == kNone ? put_replacement(out) : text::put_utf8(out, cp);
      p += 4;
      continue;
    }
    if ((b2 >= 0x40 && b2 <= 0x7E) || (b2 >= 0x80 && b2 <= 0xFE)) {
      const unsigned offset = b2 < 0x7F ? 0x40 : 0x41;
      const std::uint16_t cp = kGb18030TwoByte[(b - 0x81u) * 190u + (b2 - offset)];
      if (cp != 0) {
        out = text::put_utf8(out, cp);
        p += 2;
        continue;
      }
    }
    out = put_replacement(out);
    p += b2 < 0x80 ? 1 : 2;  // an ASCII byte is read again
  }
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

}  // namespace market
