// The text readers shared by the ETF sources.

#include <gtest/gtest.h>

#include <cmath>

#include "etf/sources/etf_text.hpp"

namespace market::etf {
namespace {

using nlohmann::json;

// An empty expected value means the text is refused. Grouping commas go, and a percent sign or
// bracketed note may follow the number, but a unit such as 亿元 refuses the text instead of scaling
// it. "1e999" overflows a double and is refused, as are "inf" and "NaN".
TEST(EtfText, ParseNumber) {
  const struct {
    std::string text;
    std::optional<double> expected;
  } cases[] = {
      {"1,234.56", 1234.56},   {"0.50%（每年）", 0.5}, {"12.3亿元", std::nullopt}, {"--", std::nullopt},
      {"  -0.25  ", -0.25},    {"1e3", 1000},          {"inf", std::nullopt},     {"NaN", std::nullopt},
      {"1.5 (note)", 1.5},     {"(1.5)", std::nullopt}, {"+2", 2},                 {"0x10", std::nullopt},
      {"\u30001.25\u3000", 1.25}, {"", std::nullopt},  {".5", 0.5},               {"1e999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.expected) << c.text;
}

// 1900 and 2000 pin the century rule for leap years: only the second has a February 29. 1989-12-31
// is a real day but is refused for its year. Short months and days are accepted and come back
// padded, so "2025-1-5" gives "2025-01-05".
TEST(EtfText, IsoDates) {
  const struct {
    std::string text;
    std::optional<std::string> padded;
  } cases[] = {
      {"2024-02-29", "2024-02-29"}, {"2023-02-29", std::nullopt}, {"1900-02-29", std::nullopt},
      {"2000-02-29", "2000-02-29"}, {"1989-12-31", std::nullopt}, {"2025-13-01", std::nullopt},
      {"2025/12/01", std::nullopt}, {"2025-1-5", "2025-01-05"},   {"+2025-01-05", "2025-01-05"},
      {"2025--1-05", std::nullopt}, {"2025-01-05x", std::nullopt}, {"9999-12-31", "9999-12-31"},
      {"12025-01-05", std::nullopt},
  };
  for (const auto& c : cases) {
    // The two functions must agree: the check holds exactly when the conversion gives a date.
    EXPECT_EQ(looks_like_iso_date(c.text), c.padded.has_value()) << c.text;
    EXPECT_EQ(iso_date(c.text), c.padded) << c.text;
  }
}

TEST(EtfText, JsonFields) {
  const json v = json::parse(R"({"n": 20251212, "f": 20251212.5, "s": " 2025-12-12 ", "u": "2025-1-5",
                                 "num": "1,234.5", "d": 4.5, "b": true, "t": "  name "})");
  // A whole number is read by its digits as year, month and day. A fraction, as in "f", is
  // refused, not cut off.
  EXPECT_EQ(json_date(&v["n"]), "2025-12-12");
  EXPECT_EQ(json_date(&v["f"]), std::nullopt);
  EXPECT_EQ(json_date(&v["s"]), "2025-12-12");
  EXPECT_EQ(json_date(&v["u"]), "2025-01-05");
  // A null pointer stands for an absent field and gives no value.
  EXPECT_EQ(json_date(nullptr), std::nullopt);
  EXPECT_EQ(json_number(&v["num"]), 1234.5);
  EXPECT_EQ(json_number(&v["d"]), 4.5);
  EXPECT_EQ(json_number(&v["b"]), std::nullopt);
  EXPECT_EQ(json_text(&v["t"]), "name");
  EXPECT_EQ(json_text(&v["d"]), std::nullopt);
  // A lone dash counts as empty once the spaces around it are trimmed.
  EXPECT_EQ(non_empty(" - "), std::nullopt);
  EXPECT_EQ(non_empty(" 600519 "), "600519");
}

TEST(EtfText, HtmlToText) {
  EXPECT_EQ(strip_html("<b>5.2</b>%"), "5.2%");
  // A ">" outside a tag is dropped too, which leaves the two spaces that stood around it.
  EXPECT_EQ(strip_html(" a > b "), "a  b");
  // "&amp;" is decoded before "&lt;", so "&amp;lt;" goes through "&lt;" to "<".
  EXPECT_EQ(decode_entities("&amp;lt;"), "<");
  EXPECT_EQ(decode_entities("&quot;x&#39;&apos;&nbsp;&gt;"), "\"x'' >");
  EXPECT_EQ(tag_inner("<td>x"), std::nullopt);
  EXPECT_EQ(tag_inner("<td class='a'>x</td>"), "x");
}

// Quotes are decoded before "&amp;" and the other entities after it. So "&amp;quot;" stops at
// "&quot;", while "&amp;nbsp;" goes on to a space.
TEST(EtfText, DecodeEntitiesAdjacentAndOverlapping) {
  const struct {
    std::string_view text, decoded;
  } cases[] = {
      {"&quot;&quot;&quot;", "\"\"\""},      {"&amp;amp;", "&amp;"},       {"&amp;amp;lt;", "&amp;lt;"},
      {"&amp;&amp;lt;", "&<"},                {"&amp;quot;", "&quot;"},     {"&amp;nbsp;&amp;gt;", " >"},
      {"&&amp;", "&&"},                       {"&quot", "&quot"},           {"&#34;&#39;&apos;", "\"''"},
      {"a&lt;b&gt;c", "a<b>c"},               {"&amp;#34;", "&#34;"},       {"&l&lt;t;", "&l<t;"},
      {"&", "&"},                             {"x&amp", "x&amp"},           {"", ""},
      {"&nbsp;&nbsp;", "  "},                 {"&lt;&amp;gt;", "<>"},       {"费率&amp;税", "费率&税"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_entities(c.text), c.decoded) << c.text;
}

// What decoding has always meant: each entity replaced all through the text,
// one after another in this order.
std::string decode_by_passes(std::string text) {
  const std::pair<std::string_view, std::string_view> passes[] = {
      {"&#34;", "\""}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
      {"&amp;", "&"},  {"&lt;", "<"},     {"&gt;", ">"},  {"&nbsp;", " "},
  };
  for (const auto& [from, to] : passes) {
    // The search resumes after the replacement, so an ampersand just written is not read again in
    // the same pass: "&amp;amp;" ends as "&amp;".
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
      text.replace(pos, from.size(), to);
    }
  }
  return text;
}

TEST(EtfText, DecodeEntitiesInOnePassMatchesThePassesOnMixedText) {
  // Broken pieces stand beside whole entities so that joins form new ones: "&amp;" followed by
  // "lt;" decodes to "<".
  const std::string_view pieces[] = {"&", "amp;", "&amp;", "lt;", "&lt;", "gt;", "nbsp;", "&quot;", "quot;",
                                     "&#34;", "#39;", "&apos;", ";", "a", "茅", "&nbsp;", "&gt;", "#"};
  std::uint32_t seed = 12345;
  // The seed is fixed, so each run tests the same texts. The shift drops the low bits, which
  // repeat soonest in this kind of generator.
  const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    // The count runs from 0 to 11, so empty text can occur.
    const auto count = next() % 12;
    for (std::uint32_t k = 0; k < count; ++k) text += pieces[next() % std::size(pieces)];
    ASSERT_EQ(decode_entities(text), decode_by_passes(text)) << text;
  }
}

TEST(EtfText, TableRowsLeaveOutHeaderRowsAndCellsWithoutContent) {
  const std::string table =
      "<table><thead><tr><th>日期</th><th>值</th></tr></thead>"
      "<tbody><tr><td>2025-01-02</td><td><span>1.5</span></td></tr><tr><td>a</td><td class='x'</td></tr></tbody></table>";
  // The header row has no td cells and gives no row. The last cell's opening tag is never closed,
  // so that cell is left out while its row stays.
  EXPECT_EQ(table_rows(table), (std::vector<std::vector<std::string>>{{"2025-01-02", "1.5"}, {"a"}}));
  // "<th" also opens "<thead": its block runs to the first "</th>".
  EXPECT_EQ(table_headers(table), (std::vector<std::string>{"日期", "值"}));
  // The second "<a" has no closing tag and gives no block.
  EXPECT_EQ(blocks("<a>1</a><a>2", "<a", "</a>").size(), 1u);
}

}  // namespace
}  // namespace market::etf
