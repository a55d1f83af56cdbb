// The SPY holdings workbook: the ZIP reader (every method, every refusal)
// and the worksheet rules, on the fixture parts zipped here.

#include <gtest/gtest.h>

#include "etf_zip_writer.hpp"
#include "etf/sources/ssga_spy.hpp"
#include "etf/sources/xlsx_zip.hpp"

namespace market::etf {
namespace {

using testing::ZipMethod;
using testing::ZipPart;

std::string error_text(const MarketError& e) { return to_text(e); }

// A parse that succeeds gives a fixed text, so a test that expects an error fails with a readable
// comparison.
template <class T>
std::string failure(const Fetched<T>& result) {
  if (const auto* e = std::get_if<MarketError>(&result)) return error_text(*e);
  return "(no failure)";
}

// The name must match exactly. If no part has it, the fixture comes back unchanged.
std::vector<ZipPart> parts_with(const std::string& name, const std::string& data) {
  auto parts = testing::fixture_workbook_parts();
  for (auto& p : parts) {
    if (p.name == name) p.data = data;
  }
  return parts;
}

std::string sheet() { return testing::read_fixture("spy_workbook/xl/worksheets/sheet1.xml"); }

// Only the first occurrence is replaced. A missing text throws, because otherwise a changed
// fixture would leave the test running on unaltered input.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("fixture lacks " + from);
  return text.replace(at, from.size(), to);
}

const std::vector<std::string> kFixtureTickers = {"NVDA", "AAPL", "MSFT", "AMZN", "AVGO",
                                                  "META", "GOOGL", "SPGI", "TSLA", "BRK.B"};

// A failed ASSERT leaves only this helper, not the test that called it. It must come before
// std::get, which would throw on an error result.
void expect_fixture_holdings(const Fetched<SpyHoldings>& result) {
  ASSERT_TRUE(std::holds_alternative<SpyHoldings>(result)) << failure(result);
  const auto& spy = std::get<SpyHoldings>(result);
  EXPECT_EQ(spy.as_of, "2025-12-12");
  std::vector<std::string> tickers;
  for (const auto& h : spy.holdings) tickers.push_back(h.symbol.value_or("?"));
  EXPECT_EQ(tickers, kFixtureTickers);
  // Ranks start at 1 and follow the order of the rows.
  for (std::size_t i = 0; i < spy.holdings.size(); ++i) EXPECT_EQ(spy.holdings[i].rank, i + 1);
  // Row 7 has an empty SEDOL written as a self-closing cell; its weight is E7's own.
  EXPECT_EQ(spy.holdings[1].name, "APPLE INC");
  EXPECT_EQ(spy.holdings[1].weight_percent, 6.85321);
  EXPECT_EQ(spy.holdings[1].shares, 982340120.0);
  // The identifier is kept as text, since a number would lose its leading zero.
  EXPECT_EQ(spy.holdings[1].identifier, "037833100");
  EXPECT_EQ(spy.holdings[1].market_value, std::nullopt);
  EXPECT_EQ(spy.holdings[1].currency, "USD");
  // Two rich-text runs make one name.
  EXPECT_EQ(spy.holdings[7].name, "S&P Global Inc.");
}

class EveryMethod : public ::testing::TestWithParam<ZipMethod> {};

// The parameter is the method for all six parts, so the relations and shared strings go through
// the same decoder as the sheet.
TEST_P(EveryMethod, ReadsTheSameTenHoldings) {
  expect_fixture_holdings(parse_ssga_xlsx(testing::write_zip(testing::fixture_workbook_parts(), GetParam())));
}

// Each method becomes a test of its own, so a failure in one decoder does not hide the results of
// the others.
INSTANTIATE_TEST_SUITE_P(Workbook, EveryMethod,
                         ::testing::Values(ZipMethod::Stored, ZipMethod::Deflate, ZipMethod::Zstd, ZipMethod::Bzip2,
                                           ZipMethod::Xz, ZipMethod::Lzma));

// This archive is read from disk as it stands, so the reader is also checked on bytes that
// write_zip did not make in this run.
TEST(Workbook, TheServedFixtureIsTheSameWorkbook) {
  expect_fixture_holdings(parse_ssga_xlsx(testing::read_fixture("spy_holdings.xlsx")));
}

TEST(Workbook, BrokenArchivesFailWithTheirText) {
  const std::string sheet_name = "xl/worksheets/sheet1.xml";
  // The change touches only the worksheet's part. The other parts stay readable, so the error has
  // to name the sheet.
  auto with = [&](auto change) {
    auto parts = testing::fixture_workbook_parts();
    for (auto& p : parts) {
      if (p.name == sheet_name) change(p);
    }
    return testing::write_zip(parts, ZipMethod::Deflate);
  };
  const std::string read_failed = "schema changed: SSGA XLSX读取xl/worksheets/sheet1.xml失败: ";
  const std::string too_big = "schema changed: SSGA XLSX解压后xl/worksheets/sheet1.xml超过2097152字节";

  // The wrong checksum goes into the headers while the data stays intact, so only the comparison
  // of checksums can fail.
  const auto bad_crc = failure(parse_ssga_xlsx(with([](ZipPart& p) { p.crc = 0x12345678; })));
  EXPECT_EQ(bad_crc.rfind(read_failed, 0), 0u) << bad_crc;
  EXPECT_NE(bad_crc.find("CRC"), std::string::npos) << bad_crc;
  // Only the flag is set and the data is not encrypted, so the refusal rests on the flag.
  const auto encrypted = failure(parse_ssga_xlsx(with([](ZipPart& p) { p.encrypted = true; })));
  EXPECT_EQ(encrypted, read_failed + "encrypted entry refused");
  // The declared size is one byte over the 2097152 limit while the real data is small, so the
  // header's figure alone must cause the refusal.
  EXPECT_EQ(failure(parse_ssga_xlsx(with([](ZipPart& p) { p.declared_size = 2'097'153; }))), too_big);
  // A small entry that inflates past the cap while declaring a few bytes.
  EXPECT_EQ(failure(parse_ssga_xlsx(with([](ZipPart& p) {
              // The declared 1000 bytes pass a check of the header, so the limit must also be
              // applied to the bytes that come out.
              p.data = std::string(3 * 1024 * 1024, '<');
              p.declared_size = 1000;
            }))),
            too_big);
  // The text starts with "PK" but holds no directory, so it fails on opening, before any part is
  // looked up.
  EXPECT_EQ(failure(parse_ssga_xlsx("PK not really a zip")).rfind("schema changed: SSGA XLSX无法解压: ", 0), 0u);

  auto parts = testing::fixture_workbook_parts();
  // The index relies on the order of names in fixture_workbook_parts. A new order there would
  // remove another part here.
  parts.erase(parts.begin() + 4);  // sharedStrings.xml
  EXPECT_EQ(failure(parse_ssga_xlsx(testing::write_zip(parts, ZipMethod::Deflate)))
                .rfind("schema changed: SSGA XLSX缺少xl/sharedStrings.xml: ", 0),
            0u);
  // The sheet is still in the archive, but the relations now point to another name. The error is
  // therefore about the relation, not a missing part.
  EXPECT_EQ(failure(parse_ssga_xlsx(testing::write_zip(
                parts_with("xl/_rels/workbook.xml.rels", "<Relationships Target=\"worksheets/other.xml\"/>"),
                ZipMethod::Deflate))),
            "schema changed: SSGA XLSX工作表关系异常");
}

// The two parts sit on either side of the limit: 2097152 bytes are returned whole, and one byte
// more is refused.
TEST(Workbook, ReadsAtMostOneByteBeyondTheLimit) {
  const std::string bytes = testing::write_zip(
      {{"big.xml", std::string(2'097'152, 'a')}, {"bigger.xml", std::string(2'097'153, 'a')}}, ZipMethod::Deflate);
  const ZipArchive archive(bytes);
  const auto big = read_zip_text(archive, "big.xml");
  ASSERT_TRUE(std::holds_alternative<std::string>(big)) << failure(big);
  EXPECT_EQ(std::get<std::string>(big).size(), 2'097'152u);
  EXPECT_EQ(failure(read_zip_text(archive, "bigger.xml")), "schema changed: SSGA XLSX解压后bigger.xml超过2097152字节");
  // The last byte is é in Latin-1 but an unfinished sequence in UTF-8. Storing it without
  // compression shows that the refusal is about the text, not the unpacking.
  const std::string latin1_bytes = testing::write_zip({{"a.xml", "caf\xE9"}}, ZipMethod::Stored);
  const ZipArchive latin1(latin1_bytes);
  EXPECT_EQ(failure(read_zip_text(latin1, "a.xml")).rfind("schema changed: SSGA XLSX读取a.xml失败: ", 0), 0u);
}

Fetched<SpyHoldings> parse_sheet(const std::string& sheet_xml) {
  return parse_ssga_xlsx(testing::write_zip(parts_with("xl/worksheets/sheet1.xml", sheet_xml), ZipMethod::Deflate));
}

// Each case swaps one cell and leaves the rest valid, so each error belongs to one rule. A cell
// with t="s" holds an index into the shared strings, while t="str" carries its text inline, which
// lets a case set a value without touching that table.
TEST(Workbook, RefusesAChangedFile) {
  // Shared strings 3 and 10 are "SPY" and "Weight"; 5 is the as-of line.
  const std::string b2 = R"(<c r="B2" t="s"><v>3</v></c>)";
  // These strings must match the fixture's cells byte for byte, or replaced() throws.
  const std::string e5 = R"(<c r="E5" t="s"><v>10</v></c>)";
  const std::string b3 = R"(<c r="B3" t="s"><v>5</v></c>)";
  const std::string e6 = R"(<c r="E6" s="2"><v>7.812345</v></c>)";
  const std::string h6 = R"(<c r="H6" t="s"><v>14</v></c>)";
  const struct {
    std::string from, to, error;
  } cases[] = {
      {b2, R"(<c r="B2" t="str"><v>spy</v></c>)", "SSGA持仓文件ticker不是SPY"},
      {e5, R"(<c r="E5" t="str"><v>Weight (%)</v></c>)", "SSGA持仓表头或单位发生变化"},
      {b3, R"(<c r="B3" t="str"><v>As of December 12, 2025</v></c>)", "SSGA持仓日期缺失"},
      {e6, R"(<c r="E6" t="str"><v>n/a</v></c>)", "SSGA持仓权重无效"},
      {h6, R"(<c r="H6" t="str"><v>EUR</v></c>)", "SSGA持仓核心字段或币种无效"},
      {b2, R"(<c r="B2" t="s"><v>22</v></c>)", "SSGA XLSX共享字符串索引越界"},
      {b2, R"(<c r="B2" t="s"><v>-1</v></c>)", "SSGA XLSX共享字符串索引无效"},
      {b2, R"(<c r="B2!" t="str"><v>SPY</v></c>)", "SSGA XLSX单元格引用无效"},
      {b2, R"(<c r="B2" t="str"><v>)" + std::string(8193, 'x') + "</v></c>", "SSGA XLSX单元格文本过长"},
  };
  for (const auto& c : cases) {
    // Only the first 60 characters are printed, since one case carries a text of 8193.
    EXPECT_EQ(failure(parse_sheet(replaced(sheet(), c.from, c.to))), "schema changed: " + c.error) << c.to.substr(0, 60);
  }
  // Only the address changes, while the cell keeps its text and its place in the row. The header
  // is then not found, so the address decides the column.
  EXPECT_EQ(failure(parse_sheet(replaced(sheet(), "r=\"A5\"", "r=\"I5\""))), "schema changed: SSGA持仓表头缺失");
}

TEST(Workbook, RowAndCellCapsAreCheckedBeforeRowsAreRead) {
  std::string rows;
  // The rows are empty, so it is their number alone that is refused.
  for (int i = 1; i <= 2001; ++i) rows += "<row r=\"" + std::to_string(i) + "\"/>";
  EXPECT_EQ(failure(parse_xlsx_rows("<sheetData>" + rows + "</sheetData>", {"x"})),
            "schema changed: SSGA XLSX行数超过安全上限");
  std::string cells;
  // Every cell claims the address A1, so the cap must count cell elements and not distinct
  // columns.
  for (int i = 0; i < 65; ++i) cells += "<c r=\"A1\"><v>1</v></c>";
  EXPECT_EQ(failure(parse_xlsx_rows("<row r=\"1\">" + cells + "</row>", {"x"})),
            "schema changed: SSGA XLSX单行单元格超过安全上限");
}

TEST(Workbook, RowsAfterTheTenthHoldingAreNotExamined) {
  // The footer row would be a bad holding; 500 rows of data before it change nothing.
  std::string extra;
  for (int i = 0; i < 500; ++i) {
    // A weight that is not a number is an error in a row that is read, as the E6 case above shows.
    // Success here means that reading stopped at ten.
    extra += R"(<row r="90"><c r="A90" t="str"><v>X</v></c><c r="E90" t="str"><v>bad</v></c></row>)";
  }
  const std::string sheet_xml = replaced(sheet(), "</sheetData>", extra + "</sheetData>");
  expect_fixture_holdings(parse_sheet(sheet_xml));
}

// Runs are joined with nothing between them, and the leading space of " 500" is kept. Empty items
// still take a place in the list, because cells refer to strings by position and a skipped one
// would shift all later indexes.
TEST(Workbook, SharedStringsJoinRichTextRuns) {
  EXPECT_EQ(parse_shared_strings(R"(<sst><si><r><t>S&amp;P</t></r><r><t xml:space="preserve"> 500</t></r></si>)"
                                 R"(<si><t/></si><si></si></sst>)"),
            (std::vector<std::string>{"S&P 500", "", ""}));
}

TEST(IssuerPage, ReadsValuesAndDates) {
  const auto page = testing::read_fixture("spy_profile.html");
  const auto result = read_spy_profile(page, "https://issuer.example/spy");
  ASSERT_TRUE(std::holds_alternative<IssuerProfileSnapshot>(result)) << failure(result);
  const auto& p = std::get<IssuerProfileSnapshot>(result);
  EXPECT_EQ(p.name, "SPDR S&P 500 ETF Trust");
  EXPECT_EQ(p.nav_per_share, 681.2347);
  EXPECT_EQ(p.nav_as_of, "2025-12-12");
  // The amount is a whole number well below 2 to the power 53, so a double holds it exactly and
  // plain equality works.
  EXPECT_EQ(p.net_assets, 701234560000.0);
  EXPECT_EQ(p.net_assets_as_of, "2025-12-11");
  EXPECT_EQ(p.gross_expense_ratio_percent, 0.0945);
  EXPECT_EQ(p.source.name, "State Street-SPY基金资料");
  EXPECT_EQ(p.source.data_date, "2025-12-12");

  // Without its own date the fund size takes the NAV date.
  const auto undated = read_spy_profile(replaced(page, "&quot;asOfDateSimple&quot;:&quot;Dec 11 2025&quot;", "&quot;x&quot;:1"), "u");
  // std::get throws if the profile was refused, so this line also checks that a missing fund size
  // date is no error.
  EXPECT_EQ(std::get<IssuerProfileSnapshot>(undated).net_assets_as_of, "2025-12-12");

  // A NAV of zero is reported as missing, just as a dash is for the fund size and a negative value
  // for the expense ratio.
  EXPECT_EQ(failure(read_spy_profile(replaced(page, "681.2347", "0"), "u")), "schema changed: SSGA SPY NAV 缺失");
  EXPECT_EQ(failure(read_spy_profile(replaced(page, "701234560000.00", "-"), "u")), "schema changed: SSGA SPY AUM 缺失");
  EXPECT_EQ(failure(read_spy_profile(replaced(page, "&quot;0.0945&quot;", "&quot;-0.1&quot;"), "u")),
            "schema changed: SSGA SPY 总费率缺失");
  // The page's dates must be in the month-name form. A valid ISO date in that place is refused as
  // a missing date.
  EXPECT_EQ(failure(read_spy_profile(replaced(page, "Dec 12 2025", "2025-12-12"), "u")),
            "schema changed: SSGA SPY NAV 日期缺失");
}

// Month names count in any case but only as three letters, so "feb" passes and "December" does
// not. The comma is optional. Both forms check the calendar, and the day-first form refuses
// anything after the year.
TEST(IssuerDates, MonthNamesAndDayFirstForms) {
  EXPECT_EQ(normalize_month_date("Dec 12, 2025"), "2025-12-12");
  EXPECT_EQ(normalize_month_date("feb 29 2024"), "2024-02-29");
  EXPECT_EQ(normalize_month_date("Feb 29 2023"), std::nullopt);
  EXPECT_EQ(normalize_month_date("December 12 2025"), std::nullopt);
  EXPECT_EQ(normalize_month_date("Dec 12 1989"), std::nullopt);
  EXPECT_EQ(normalize_day_month_date("12-Dec-2025"), "2025-12-12");
  EXPECT_EQ(normalize_day_month_date("1-JAN-2026"), "2026-01-01");
  EXPECT_EQ(normalize_day_month_date("12-Dec-2025-1"), std::nullopt);
  EXPECT_EQ(normalize_day_month_date("32-Dec-2025"), std::nullopt);
}

// The search for a field stops a limited distance after the section's name. Without that limit, a
// section lacking the field could take the value of a later one.
TEST(IssuerPage, SectionValueStaysInsideItsWindow) {
  const std::string far = "\"nav\":" + std::string(1800, ' ') + "\"originalValue\":\"1\"";
  EXPECT_EQ(section_string_value(far, "nav", "originalValue"), std::nullopt);
  EXPECT_EQ(section_string_value(R"("nav":{"originalValue":"5.5"})", "nav", "originalValue"), "5.5");
}

}  // namespace
}  // namespace market::etf
