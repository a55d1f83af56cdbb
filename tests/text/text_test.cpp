// The shared UTF-8 rules: which bytes start a valid sequence, outside text
// made valid byte by byte before it enters a reply or a message, characters
// counted and written, and cuts that never split a character.

#include <gtest/gtest.h>

#include "text/text.hpp"

namespace text {
namespace {

TEST(Utf8Text, EachByteThatStartsNoValidSequenceBecomesOneReplacement) {
  const struct {
    std::string_view bytes;
    std::string_view valid;
    std::optional<std::size_t> first_invalid;
  } cases[] = {
      {"ok 茅 😀", "ok 茅 😀", std::nullopt},
      {"ok \xC4\xE3 中", "ok \uFFFD\uFFFD 中", 3},                      // GBK bytes
      {"ok \xE8\x8C\x85 \xFF\xE8\x8C", "ok 茅 \uFFFD\uFFFD\uFFFD", 7},  // a stray byte, a cut sequence
      {"ab\xED\xA0\x80", "ab\uFFFD\uFFFD\uFFFD", 2},                    // a surrogate is not a character
      {"\xC0\xAF", "\uFFFD\uFFFD", 0},                                  // overlong "/"
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", 0},              // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), !c.first_invalid) << c.bytes;
  }
}

TEST(Utf8Text, CutsNeverEndInsideACharacter) {
  const std::string_view text = "ab中文";  // 中 is three bytes at offset 2
  EXPECT_EQ(cut_utf8(text, 4), "ab");
  EXPECT_EQ(cut_utf8(text, 5), "ab中");
  EXPECT_EQ(cut_utf8(text, 8), text);
  EXPECT_EQ(cut_utf8("", 1), "") << "continuation bytes alone leave nothing";
  EXPECT_EQ(utf8_window(text, 0, 4), "ab");
  EXPECT_EQ(utf8_window(text, 2, 4), "中");
  EXPECT_EQ(utf8_window(text, 2, 6), "中文");
  EXPECT_EQ(utf8_window(text, 9, 5), "");
}

TEST(Utf8Text, CountsAndWritesCharacters) {
  EXPECT_EQ(utf8_length("a中😀"), 3u);
  EXPECT_EQ(utf8_length(""), 0u);
  std::string written;
  for (const char32_t c : {U'a', U'é', U'中', U'😀'}) append_utf8(written, c);
  EXPECT_EQ(written, "aé中😀");
  EXPECT_TRUE(is_valid_utf8(written));
}

TEST(AsciiText, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_upper("pUt\xC3\xA9"), "PUT\xC3\xA9");
  EXPECT_EQ(ascii_lower("GeT\xC3\x89"), "get\xC3\x89");
}

TEST(Utf8Text, WhiteSpaceIsTheUnicodeProperty) {
  for (const char32_t c : {U'\t', U'\n', U' ', U'\u0085', U'\u00A0', U'\u2003', U'\u2028', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
  }
  // The byte-order mark and the zero-width space are not white space.
  for (const char32_t c : {U'a', U'\uFEFF', U'\u200B', U'\u180E'}) {
    EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace text
