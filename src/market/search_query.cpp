/*
 * Prepares search queries: trims and counts text by Unicode scalar value, hashes it, bounds the
 * result limit and builds cache keys. decode_at is the base for trimming and counting, and reports
 * malformed UTF-8 as length 0, which each caller handles in its own way. The functions keep no
 * state, so equal input gives equal output.
 */
#include "market/search_query.hpp"

#include <algorithm>
#include <cstdio>

namespace market {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence at `pos`; returns its length, or 0
// when the bytes there are not a valid sequence.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    // The lead byte gives the length and the top bits. For U+3000, bytes E3 80 80, 0xE3 leaves 3,
    // and two shifts by six make 0x3000.
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses values written with more bytes than they need, surrogates and values above U+10FFFF;
  // `out` stays untouched.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  out = cp;
  return len;
}

// b must lie between 1 and 63, since a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_at(text, begin, cp);
    if (len == 0 || !is_unicode_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last sequence (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp = 0;
    const std::size_t len = decode_at(text, start, cp);
    // The sequence must fill the whole stretch up to `end`. Malformed bytes fail this and stop the
    // trimming, so they stay in the text.
    if (len != end - start || !is_unicode_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    char32_t cp = 0;
    const std::size_t len = decode_at(text, pos, cp);
    // A malformed byte counts as one and moves on by one, so the loop always ends.
    pos += len == 0 ? 1 : len;
  }
  return count;
}

// SipHash with one round per 8-byte word and three at the end. Words are put together byte by
// byte, low byte first, so the result does not depend on the machine's byte order.
std::uint64_t siphash13(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;
  const std::size_t n = bytes.size();
  const std::size_t full = n - n % 8;
  auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= byte(i + k) << (8 * k);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The last word holds the length modulo 256 in its top byte and the 0 to 7 leftover bytes below
  // it.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t i = full; i < n; ++i) last |= byte(i) << (8 * (i - full));
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string hash_query(std::string_view query) {
  std::string bytes(query);
  // The extra byte is part of the hashed input, so the result differs from siphash13(query);
  // dropping it would change each hash.
  bytes.push_back(static_cast<char>(0xFF));
  // Zero padding gives exactly 16 hex digits, and the 17th place takes the NUL.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(siphash13(bytes)));
  return std::string(out, 16);
}

// No limit gives 10, 0 gives 1 and 50 gives 20. The bounds are applied before the cast, which
// could otherwise cut a large value down to a small one.
std::uint32_t effective_search_limit(std::optional<std::uint64_t> limit) {
  if (!limit) return 10;
  if (*limit == 0) return 1;
  if (*limit > 20) return 20;
  return static_cast<std::uint32_t>(*limit);
}

std::string build_cache_key(std::string_view trimmed_query, std::uint32_t limit,
                            const std::optional<std::vector<std::string>>& markets) {
  std::string key(trimmed_query);
  key += '|';
  key += std::to_string(limit);
  key += '|';
  if (markets) {
    // Sorting a copy makes the order of markets irrelevant: US,HK and HK,US both give
    // "apple|10|HK,US".
    std::vector<std::string> sorted = *markets;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i) key += ',';
      key += sorted[i];
    }
  }
  return key;
}

}  // namespace market
