/*
 * Turns a search query into the values search_stocks works with: its length, a bounded limit, a
 * cache key and a hash for the logs. The functions keep no state, so equal input gives equal keys
 * and hashes. hash_query depends on siphash13, whose block loop and tail must together consume
 * each byte exactly once.
 */
#include "search/search_query.hpp"

#include "text/utf8.hpp"

#include <algorithm>
#include <cstdio>

namespace market {
namespace {



// b must stay between 1 and 63, because shifting a 64-bit value by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Each step reads what earlier steps wrote, so reordering them changes the hash.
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

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    char32_t cp = 0;
    const std::size_t len = text::decode_utf8_at(text, pos, cp);
    // A length of 0 marks an undecodable byte; stepping over it keeps the loop from standing
    // still.
    pos += len == 0 ? 1 : len;
  }
  return count;
}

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
    // Bytes are placed low end first by shifting, which gives the same word on any host byte
    // order.
    for (int k = 0; k < 8; ++k) m |= byte(i + k) << (8 * k);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The tail holds at most 7 bytes, so it cannot reach the top byte, where the length goes. For n
  // = 11, bytes 8 to 10 fill bits 0 to 23 and 11 sits in bits 56 to 63.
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
  bytes.push_back(static_cast<char>(0xFF));
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(siphash13(bytes)));
  return std::string(out, 16);
}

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
    // A copy is sorted so the caller's list keeps its order: US,CN and CN,US both end the key in
    // CN,US.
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
