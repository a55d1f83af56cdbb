#pragma once
// The query rules of the stock search: trimming, length, limit, cache key and
// the hash under which a query appears in logs (the text itself never does).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace market {


// Number of Unicode scalar values of a UTF-8 text (an invalid byte counts as one).
std::size_t count_scalar_values(std::string_view text);

// SipHash-1-3 with both keys 0 over `bytes`.
std::uint64_t siphash13(std::string_view bytes);

// The query as logs carry it: SipHash-1-3 over its UTF-8 bytes followed by one
// 0xFF byte, as 16 lower-case hexadecimal digits.
std::string hash_query(std::string_view query);

inline constexpr std::size_t kMaxSearchQueryChars = 32;

// Absent gives 10, 0 gives 1, above 20 gives 20.
std::uint32_t effective_search_limit(std::optional<std::uint64_t> limit);

// "<trimmed query>|<limit>|<markets sorted by bytes, joined by ','>".
std::string build_cache_key(std::string_view trimmed_query, std::uint32_t limit,
                            const std::optional<std::vector<std::string>>& markets);

}  // namespace market
