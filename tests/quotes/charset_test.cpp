/*
 * Checks how a quote response's bytes become UTF-8 text. A charset label is taken from the content
 * type and mapped to an encoding, and the body is decoded with it. A byte order mark outranks the
 * declared charset, and GBK applies when none can be read. Malformed input never fails: it turns
 * into replacement characters.
 */
#include <gtest/gtest.h>

#include "market_core/charset.hpp"

namespace {

const std::string kMoutaiGbk = "\xB9\xF3\xD6\xDD\xC3\xA9\xCC\xA8";  // 贵州茅台
// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

// Labels match regardless of case and surrounding blanks, and several names share one encoding. An
// unknown label gives an empty result, unlike hz-gb-2312, which is known but maps to Replacement.
TEST(Charset, LabelsFollowTheStandardTable) {
  EXPECT_EQ(market::encoding_for_label("GBK"), market::Encoding::Gbk);
  EXPECT_EQ(market::encoding_for_label(" gb2312\t"), market::Encoding::Gbk);
  EXPECT_EQ(market::encoding_for_label("GB18030"), market::Encoding::Gb18030);
  EXPECT_EQ(market::encoding_for_label("utf8"), market::Encoding::Utf8);
  EXPECT_EQ(market::encoding_for_label("latin1"), market::Encoding::Windows1252);
  EXPECT_EQ(market::encoding_for_label("utf-16"), market::Encoding::Utf16Le);
  EXPECT_EQ(market::encoding_for_label("hz-gb-2312"), market::Encoding::Replacement);
  EXPECT_FALSE(market::encoding_for_label("x-unknown"));
  EXPECT_FALSE(market::encoding_for_label("utf-7"));
}

TEST(Charset, CharsetParameterOfAContentType) {
  struct Case {
    const char* value;
    std::optional<std::string> charset;
  };
  // The parameter name ignores case and quotes are removed, but the value keeps its case. An
  // unclosed quote, trailing words or a non-ASCII value yield no charset at all.
  const Case cases[] = {
      {"text/plain", std::nullopt},
      {"text/html; charset=UTF-8", "UTF-8"},
      {"application/x-javascript;charset=GBK", "GBK"},
      {"text/plain; format=flowed; Charset=\"gb18030\"", "gb18030"},
      {"text/plain;", std::nullopt},
      {"text", std::nullopt},
      {"text/plain; charset", std::nullopt},
      {"text/plain; charset=\"gbk", std::nullopt},
      {"text/plain; charset=gbk garbage", std::nullopt},
      {"text/plain; charset=\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(market::charset_of_content_type(c.value), c.charset) << c.value;
}

TEST(Charset, BodyDecodingByDeclaredCharsetBomFirstGbkDefault) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* content_type;
    std::string expected;
  };
  // Strings with zero bytes need an explicit length, and literals are split where a following
  // letter would join the hex escape. In the four-byte codes, 90 30 81 30 is index (0x90 - 0x81) *
  // 12600 = 189000, where U+10000 starts. After a bad lead byte an ASCII trail is kept, so 81 20
  // gives U+FFFD and a space.
  const Case cases[] = {
      {"no charset means gbk", kMoutaiGbk, "text/plain", "贵州茅台"},
      {"no content type means gbk", kMoutaiGbk, "", "贵州茅台"},
      {"broken content type means gbk", kMoutaiGbk, "text/plain; charset", "贵州茅台"},
      {"declared utf-8", "贵州茅台", "text/plain; charset=utf-8", "贵州茅台"},
      {"unknown label means utf-8", "贵州茅台", "text/plain; charset=x-foo", "贵州茅台"},
      {"utf-8 bom wins over gbk", "\xEF\xBB\xBF贵州茅台", "text/plain; charset=gbk", "贵州茅台"},
      {"utf-16le bom", std::string("\xFF\xFE\x35\x8D\xDE\x5DX\x00", 8), "text/plain; charset=gbk", "贵州X"},
      {"utf-16be bom", std::string("\xFE\xFF\x8D\x35", 4), "text/plain", "贵"},
      {"gb18030 label", "\x94\x39\xFC\x36", "text/plain; charset=gb18030", "\xF0\x9F\x98\x80"},
      {"four-byte code through gbk", "\x81\x30\x81\x30|\x90\x30\x81\x30", "text/plain", "\xC2\x80|\xF0\x90\x80\x80"},
      {"0x80 is the euro sign", "\x80", "text/plain", "€"},
      {"invalid gbk trail ascii is kept", "\x81\x20" "a", "text/plain", kFffd + " a"},
      {"invalid gbk byte", "a\xFF" "b", "text/plain", "a" + kFffd + "b"},
      {"cut gbk lead", "\xB9\xF3\xB9", "text/plain", "贵" + kFffd},
      {"broken four-byte code", "\x81\x30\x20", "text/plain", kFffd + "0 "},
      {"malformed utf-8", "\xC3\x28|\xF0\x9F\x98", "text/plain; charset=utf-8", kFffd + "(|" + kFffd},
      {"utf-8 surrogate bytes", "\xED\xA0\x80", "text/plain; charset=utf-8", kFffd + kFffd + kFffd},
      {"windows-1252", "\x80\x81\xE9", "text/plain; charset=iso-8859-1", "€\xC2\x81\xC3\xA9"},
      {"empty body", "", "text/plain", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(market::decode_body(c.bytes, c.content_type), c.expected) << c.name;
  }
}

TEST(Charset, Utf16LoneSurrogatesAndOddBytes) {
  // The bytes 00 D8 are the lone high surrogate D800; it is replaced and the A behind it survives.
  // Below, the odd last byte is replaced too.
  EXPECT_EQ(market::decode_text(std::string("\x00\xD8" "A\x00", 4), "utf-16le"), kFffd + "A");
  EXPECT_EQ(market::decode_text(std::string("A\x00" "B", 3), "utf-16le"), "A" + kFffd);
  // Three bytes give a single U+FFFD: this encoding never passes its input through.
  EXPECT_EQ(market::decode_text("abc", "replacement"), kFffd);
}

}  // namespace
