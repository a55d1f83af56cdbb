/*
 * Pins the pure helpers behind the search command: the hash that stands in for a query in the
 * logs, trimming and counting, the limit clamp and the cache key.
 */
#include <gtest/gtest.h>

#include "search/search_query.hpp"

namespace market {
namespace {

TEST(SearchHash, SipHash13OverTheQueryAndAnFFByte) {
  // A fixed digest, so log lines stay comparable between builds; it is written as 16 hex digits.
  EXPECT_EQ(hash_query("600519"), "1495c63f853a825b");
  EXPECT_EQ(hash_query("600519").size(), 16u);
  EXPECT_NE(hash_query("600519"), hash_query("600518"));
  // Inputs past one eight-byte block.
  EXPECT_EQ(hash_query("贵州茅台").size(), 16u);
  EXPECT_NE(hash_query("abcdefgh"), hash_query("abcdefg"));
}

TEST(SearchQuery, UnicodeTrimAndScalarCount) {
  EXPECT_EQ(text::trim_unicode_whitespace("\u3000\u00a0 600519\t\n"), "600519");
  EXPECT_EQ(text::trim_unicode_whitespace("  "), "");
  // Only the ends are trimmed; a blank inside the query stays.
  EXPECT_EQ(text::trim_unicode_whitespace("a b"), "a b");
  EXPECT_EQ(text::trim_unicode_whitespace("\u2028x\u205f"), "x");
  EXPECT_EQ(text::trim_unicode_whitespace("\xff "), "\xff");  // an invalid byte is kept
  std::string thirty_two;
  for (int i = 0; i < 32; ++i) thirty_two += "茅";
  EXPECT_EQ(count_scalar_values(thirty_two), 32u);
  // The emoji takes four bytes, or two UTF-16 units, but counts once.
  EXPECT_EQ(count_scalar_values("😀a"), 2u);
}

TEST(SearchQuery, LimitClamps) {
  EXPECT_EQ(effective_search_limit(std::nullopt), 10u);
  EXPECT_EQ(effective_search_limit(0), 1u);
  EXPECT_EQ(effective_search_limit(7), 7u);
  EXPECT_EQ(effective_search_limit(20), 20u);
  EXPECT_EQ(effective_search_limit(50), 20u);
  // The largest 32-bit value clamps to 20 without wrapping.
  EXPECT_EQ(effective_search_limit(4294967295ULL), 20u);
}

TEST(SearchQuery, CacheKeySortsMarkets) {
  EXPECT_EQ(build_cache_key("600519", 10, std::vector<std::string>{"sz", "sh"}), "600519|10|sh,sz");
  EXPECT_EQ(build_cache_key("600519", 10, std::vector<std::string>{"sh", "sz"}), "600519|10|sh,sz");
  // No markets and an empty list share one key, in line with the empty list meaning no filter.
  EXPECT_EQ(build_cache_key("茅台", 3, std::nullopt), "茅台|3|");
  EXPECT_EQ(build_cache_key("茅台", 3, std::vector<std::string>{}), "茅台|3|");
}

}  // namespace
}  // namespace market
