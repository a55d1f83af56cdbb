/*
 * Builds the fund's profile and its top holdings from two downloads, and returns an error when a
 * required field is missing or out of place. The profile path decodes the page, then finds each
 * value by section and field name. The workbook path unzips the parts, resolves shared strings,
 * turns the sheet into maps keyed by cell reference, and checks ticker, header and date before it
 * reads a holding. Each step hands on either its result or a MarketError, which the caller returns
 * unchanged. The parsing functions keep no state between calls.
 */
#include "etf/sources/ssga_spy.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "etf/sources/etf_settings.hpp"
#include "etf/sources/etf_text.hpp"
#include "etf/sources/xlsx_zip.hpp"
#include "text/utf8.hpp"

namespace market::etf {
namespace {

MarketError schema(std::string text) { return MarketError::source_schema_changed(std::move(text)); }

// Limits on what a workbook may hold; going over one is an error, not a cut. kMaxHoldings is
// different: reading simply stops after ten holdings.
constexpr std::size_t kMaxSharedStrings = 10'000;
constexpr std::size_t kMaxRows = 2'000;
constexpr std::size_t kMaxCellsPerRow = 64;
constexpr std::size_t kMaxCellText = 8'192;
constexpr std::size_t kMaxHoldings = 10;

// One XML element found by text search. A self-closing element (`<c r="D7"/>`)
// has no inner text and ends at its own tag, so it never swallows the next one.
struct Element {
  std::string_view open_tag;              // "<c ...>" or "<c .../>"
  std::optional<std::string_view> inner;  // none when self-closing
};

// The characters that may follow an element name in its opening tag.
bool ends_name(char c) { return c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\r' || c == '\n'; }

// Walks the text once and resumes behind each element it has taken, so children are reached by
// calling it again on `inner`. An element ends at the first closing tag of its name, so it does
// not suit names that nest in themselves. A tag left open ends the scan and keeps what was found.
std::vector<Element> elements(std::string_view text, std::string_view name) {
  std::vector<Element> out;
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  std::size_t pos = 0;
  while (true) {
    const auto start = text.find(open, pos);
    if (start == std::string_view::npos) break;
    const auto after = start + open.size();
    if (after >= text.size()) break;
    if (!ends_name(text[after])) {  // "<col" is not "<c"
      pos = after;
      continue;
    }
    const auto gt = text.find('>', after);
    if (gt == std::string_view::npos) break;
    const auto tag = text.substr(start, gt + 1 - start);
    // With "<c/>" the name ends at "/" and `gt` is one further, so this test also works without
    // attributes.
    if (text[gt - 1] == '/') {
      out.push_back({tag, std::nullopt});
      pos = gt + 1;
      continue;
    }
    const auto end = text.find(close, gt + 1);
    if (end == std::string_view::npos) break;
    out.push_back({tag, text.substr(gt + 1, end - gt - 1)});
    pos = end + close.size();
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Bounds are checked before the casts, so a huge year or day cannot shrink into a valid one.
// `month` needs no check of its own: days_in_month gives 0 for a bad one and the day is then too
// large.
std::optional<std::string> checked_date(unsigned long long year, unsigned month, unsigned long long day) {
  if (year < 1990 || year > kLatestYear || day < 1) return std::nullopt;
  if (day > days_in_month(static_cast<unsigned>(year), month)) return std::nullopt;
  return format_date(static_cast<unsigned>(year), month, static_cast<unsigned>(day));
}

// Stricter than parse_unsigned, which lets a leading "+" through; here "+5" gives none.
std::optional<unsigned long long> plain_unsigned(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_ascii_digit)) return std::nullopt;
  return parse_unsigned(text);
}

// Parallel arrays: the cell at index i must hold exactly the text at index i. D5 and F5 are
// checked although the holdings loop does not read those columns, so a shifted layout shows up.
// Change both arrays together, along with the column letters in parse_ssga_xlsx.
constexpr std::array<std::string_view, 8> kHeaderCells = {"A5", "B5", "C5", "D5", "E5", "F5", "G5", "H5"};
constexpr std::array<std::string_view, 8> kHeaderTexts = {"Name",   "Ticker", "Identifier",  "SEDOL",
                                                          "Weight", "Sector", "Shares Held", "Local Currency"};

// Looks up one exact reference and returns the text untrimmed. The pointer leads into the row's
// map, so the row must outlive it.
const std::string* cell(const XlsxRow& row, const char* reference) {
  const auto it = row.find(reference);
  return it == row.end() ? nullptr : &it->second;
}

}  // namespace

SpyEndpoints spy_endpoints(const MarketState& state) {
  return {state.settings.base_url(kSpyIssuerBase.key, kSpyIssuerBase.fallback)};
}

// The path begins with a slash, so a base ending in one would double it; the same holds for the
// holdings request.
SourceRequest spy_profile_request(const SpyEndpoints& e) {
  return {e.base + "/us/en/intermediary/etfs/spdr-sp-500-etf-trust-spy", e.base + "/", "SSGA SPY资料", kTextCap};
}

SourceRequest spy_holdings_request(const SpyEndpoints& e) {
  return {e.base + "/library-content/products/fund-data/etfs/us/holdings-daily-us-en-spy.xlsx", e.base + "/",
          "SSGA SPY每日持仓", kWorkbookCap};
}

std::optional<std::string_view> section_string_value(std::string_view text, std::string_view section,
                                                     std::string_view field) {
  // The keys include their quotes and colon, so "nav" does not match a longer name such as
  // "navDate". The field key also includes the value's opening quote, so an unquoted number is not
  // found.
  const std::string section_key = "\"" + std::string(section) + "\":";
  const std::string field_key = "\"" + std::string(field) + "\":\"";
  const auto at = text.find(section_key);
  if (at == std::string_view::npos) return std::nullopt;
  // Only the first occurrence of the section is used. The value's closing quote must lie inside
  // the window as well, otherwise the result is none.
  const auto near = text::utf8_window(text, at + section_key.size(), 1800);
  const auto field_at = near.find(field_key);
  if (field_at == std::string_view::npos) return std::nullopt;
  const auto from = field_at + field_key.size();
  const auto quote = near.find('"', from);
  if (quote == std::string_view::npos) return std::nullopt;
  return near.substr(from, quote - from);
}

Fetched<IssuerProfileSnapshot> read_spy_profile(std::string_view raw_page, const std::string& url) {
  // The search keys contain plain quotes, so text written as "&quot;nav&quot;:" has to be decoded
  // first. `page` must stay alive while the lambdas run, since they cut views out of it.
  const std::string page = decode_entities(raw_page);
  auto number = [&](const char* section) -> std::optional<double> {
    const auto text = section_string_value(page, section, "originalValue");
    return text ? parse_number(*text) : std::nullopt;
  };
  auto date = [&](const char* section) -> std::optional<std::string> {
    const auto text = section_string_value(page, section, "asOfDateSimple");
    return text ? normalize_month_date(*text) : std::nullopt;
  };
  const auto nav = number("nav");
  if (!nav || *nav <= 0) return schema("SSGA SPY NAV 缺失");
  const auto aum = number("aum");
  if (!aum || *aum <= 0) return schema("SSGA SPY AUM 缺失");
  // The ratio is in percent, and 0 is accepted, while NAV and fund size must be above zero.
  const auto ratio = number("gross-expense-ratio");
  if (!ratio || *ratio < 0 || *ratio > 100) return schema("SSGA SPY 总费率缺失");
  const auto nav_date = date("nav");
  if (!nav_date) return schema("SSGA SPY NAV 日期缺失");
  // Only the fund size may lack a date of its own; it then takes the NAV date, which is required
  // and also dates the source entry.
  const std::string aum_date = date("aum").value_or(*nav_date);
  return IssuerProfileSnapshot{kSpyName, *nav, *nav_date, *aum, aum_date, *ratio,
                               {"State Street-SPY基金资料", url, *nav_date}};
}

std::vector<std::string> parse_shared_strings(std::string_view xml) {
  std::vector<std::string> out;
  for (const auto& si : elements(xml, "si")) {
    std::string text;
    if (si.inner) {
      for (const auto& t : elements(*si.inner, "t")) {
        if (t.inner) text += decode_entities(*t.inner);  // rich-text runs are joined
      }
    }
    // Cells refer to these strings by position, so an entry without text still adds an empty
    // string. Leaving it out would shift every later index.
    out.push_back(std::move(text));
  }
  return out;
}

// Empty rows are dropped, so a position in the result is not a sheet row number; callers find
// fixed cells by their reference. Any malformed reference, index or oversized text fails the whole
// sheet, while cells without a reference or a value are skipped.
Fetched<std::vector<XlsxRow>> parse_xlsx_rows(std::string_view sheet_xml, const std::vector<std::string>& shared) {
  const auto rows = elements(sheet_xml, "row");
  if (rows.size() > kMaxRows) return schema("SSGA XLSX行数超过安全上限");
  std::vector<XlsxRow> out;
  for (const auto& row : rows) {
    if (!row.inner) continue;  // <row/> holds no cell
    const auto cells = elements(*row.inner, "c");
    if (cells.size() > kMaxCellsPerRow) return schema("SSGA XLSX单行单元格超过安全上限");
    XlsxRow map;
    for (const auto& c : cells) {
      const auto reference = attribute(c.open_tag, "r");
      if (!reference) continue;
      if (reference->size() > 8 || reference->empty() ||
          !std::all_of(reference->begin(), reference->end(),
                       [](char ch) { return is_ascii_letter(ch) || is_ascii_digit(ch); })) {
        return schema("SSGA XLSX单元格引用无效");
      }
      if (!c.inner) continue;  // an empty cell
      const auto values = elements(*c.inner, "v");
      // Only "<v>" is read: a formula cell counts with its stored value, and a cell that keeps its
      // text in another element is left out.
      if (values.empty() || !values.front().inner) continue;
      const std::string_view value = *values.front().inner;
      std::string text;
      // With t="s" the value is a zero-based index into `shared`, so 0 means the first string and
      // shared.size() is already out of range. Other cells carry their text directly. Shared
      // strings were decoded when they were parsed and must not be decoded again.
      if (attribute(c.open_tag, "t") == std::string_view("s")) {
        const auto index = parse_unsigned(value);
        if (!index) return schema("SSGA XLSX共享字符串索引无效");
        if (*index >= shared.size()) return schema("SSGA XLSX共享字符串索引越界");
        text = shared[*index];
      } else {
        text = decode_entities(value);
      }
      if (text.size() > kMaxCellText) return schema("SSGA XLSX单元格文本过长");
      // If a reference occurs twice in a row, the later cell wins.
      map[std::string(*reference)] = std::move(text);
    }
    if (!map.empty()) out.push_back(std::move(map));
  }
  return out;
}

std::optional<std::string_view> attribute(std::string_view open_tag, std::string_view name) {
  // The leading space keeps a short name from matching the end of a longer one: "t" is not found
  // in `ht="15"`. The value is returned as written, with entities undecoded.
  const std::string key = " " + std::string(name) + "=\"";
  const auto at = open_tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto from = at + key.size();
  const auto quote = open_tag.find('"', from);
  if (quote == std::string_view::npos) return std::nullopt;
  return open_tag.substr(from, quote - from);
}

std::optional<std::string> cell_by_column(const XlsxRow& row, char letter) {
  for (const auto& [reference, text] : row) {
    // For letter A, "A7" has a digit in second place and matches, while "AA7" has a letter there
    // and does not. The letter must be upper case, as in the references.
    if (reference.size() >= 2 && reference[0] == letter && !is_ascii_letter(reference[1])) {
      return std::string(trim(text));
    }
  }
  return std::nullopt;
}

std::optional<unsigned> month_number(std::string_view text) {
  static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  // Only three-letter forms count, in any case: "DEC" gives 12, "Sept" gives none. Lowering is
  // done by hand for ASCII, so the locale plays no part.
  if (text.size() != 3) return std::nullopt;
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (unsigned i = 0; i < months.size(); ++i) {
    if (months[i] == lower) return i + 1;
  }
  return std::nullopt;
}

std::optional<std::string> normalize_month_date(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const auto start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) parts.push_back(text.substr(start, i - start));
  }
  if (parts.size() != 3) return std::nullopt;
  const auto month = month_number(parts[0]);
  std::string_view day_text = parts[1];
  while (!day_text.empty() && day_text.back() == ',') day_text.remove_suffix(1);
  const auto day = plain_unsigned(day_text);
  const auto year = plain_unsigned(parts[2]);
  if (!month || !day || !year) return std::nullopt;
  return checked_date(*year, *month, *day);
}

std::optional<std::string> normalize_day_month_date(std::string_view text) {
  const auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('-', first + 1);
  // Exactly two dashes are allowed. Empty parts need no test here, since plain_unsigned and
  // month_number refuse them. Nothing is trimmed, so a space before the day gives none.
  if (second == std::string_view::npos || text.find('-', second + 1) != std::string_view::npos) return std::nullopt;
  const auto day = plain_unsigned(text.substr(0, first));
  const auto month = month_number(text.substr(first + 1, second - first - 1));
  const auto year = plain_unsigned(text.substr(second + 1));
  if (!month || !day || !year) return std::nullopt;
  return checked_date(*year, *month, *day);
}

// Checks run from the container inwards: the archive opens, the workbook points at the expected
// sheet, the strings and rows parse, then ticker, header and date match. Holdings are read last,
// so none is returned from a sheet whose layout was not confirmed.
Fetched<SpyHoldings> parse_ssga_xlsx(std::string_view workbook) {
  const ZipArchive archive(workbook);
  if (const auto error = archive.open_error(); !error.empty()) return schema("SSGA XLSX无法解压: " + error);

  auto book = read_zip_text(archive, "xl/workbook.xml");
  if (auto* e = std::get_if<MarketError>(&book)) return *e;
  auto rels = read_zip_text(archive, "xl/_rels/workbook.xml.rels");
  if (auto* e = std::get_if<MarketError>(&rels)) return *e;
  // The sheet is later read by its fixed path, so the relations must name that very path; another
  // spelling of the target is refused.
  if (std::get<std::string>(book).find("<sheet") == std::string::npos ||
      std::get<std::string>(rels).find("Target=\"worksheets/sheet1.xml\"") == std::string::npos) {
    return schema("SSGA XLSX工作表关系异常");
  }
  auto strings_xml = read_zip_text(archive, "xl/sharedStrings.xml");
  if (auto* e = std::get_if<MarketError>(&strings_xml)) return *e;
  auto sheet_xml = read_zip_text(archive, "xl/worksheets/sheet1.xml");
  if (auto* e = std::get_if<MarketError>(&sheet_xml)) return *e;

  const auto shared = parse_shared_strings(std::get<std::string>(strings_xml));
  if (shared.empty() || shared.size() > kMaxSharedStrings) return schema("SSGA XLSX共享字符串数量异常");
  auto parsed = parse_xlsx_rows(std::get<std::string>(sheet_xml), shared);
  if (auto* e = std::get_if<MarketError>(&parsed)) return *e;
  // A reference into `parsed`: the `ticker` pointer below also leads into these rows, so `parsed`
  // must stay alive and unchanged.
  const auto& rows = std::get<std::vector<XlsxRow>>(parsed);

  const std::string* ticker = nullptr;
  for (const auto& row : rows) {
    // The assignment is intended: the loop stops at the first row that has a B2, and `ticker`
    // stays null if none does.
    if ((ticker = cell(row, "B2"))) break;
  }
  if (!ticker || *ticker != "SPY") return schema("SSGA持仓文件ticker不是SPY");

  std::size_t header_at = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (cell(rows[i], "A5")) {
      header_at = i;
      break;
    }
  }
  // rows.size() stands for "not found", as no row can have that index.
  if (header_at == rows.size()) return schema("SSGA持仓表头缺失");
  for (std::size_t i = 0; i < kHeaderCells.size(); ++i) {
    const std::string* text = cell(rows[header_at], std::string(kHeaderCells[i]).c_str());
    if (!text || *text != kHeaderTexts[i]) return schema("SSGA持仓表头或单位发生变化");
  }

  std::optional<std::string> as_of;
  for (const auto& row : rows) {
    if (const std::string* b3 = cell(row, "B3")) {
      static constexpr std::string_view prefix = "As of ";
      // The prefix is six characters, so "As of 12-Dec-2025" leaves "12-Dec-2025", which becomes
      // "2025-12-12". The first row with a B3 decides; without the prefix `as_of` stays empty and
      // the file is refused.
      if (b3->rfind(prefix, 0) == 0) as_of = normalize_day_month_date(std::string_view(*b3).substr(prefix.size()));
      break;
    }
  }
  if (!as_of) return schema("SSGA持仓日期缺失");

  // Holdings start after the header row: the rows above it are labels.
  std::vector<EtfHolding> holdings;
  // Rows are taken in sheet order and not sorted by weight. The stop at ten also means that rows
  // further down are not checked.
  for (std::size_t i = header_at + 1; i < rows.size() && holdings.size() < kMaxHoldings; ++i) {
    const auto& row = rows[i];
    const auto name = cell_by_column(row, 'A');
    // Rows without a name are skipped as spacing. Once a row has a name, a bad weight, share
    // count, symbol or currency fails the whole file, so no holding is silently missing from the
    // list.
    if (!name || name->empty() || *name == "Name") continue;
    const auto weight_text = cell_by_column(row, 'E');
    const auto weight = weight_text ? parse_number(*weight_text) : std::nullopt;
    if (!weight || *weight < 0 || *weight > 100) return schema("SSGA持仓权重无效");
    const auto shares_text = cell_by_column(row, 'G');
    const auto shares = shares_text ? parse_number(*shares_text) : std::nullopt;
    const auto ticker_text = cell_by_column(row, 'B');
    const auto symbol = ticker_text ? non_empty(*ticker_text) : std::nullopt;
    const auto currency_text = cell_by_column(row, 'H');
    const auto currency = currency_text ? non_empty(*currency_text) : std::nullopt;
    // A missing currency compares unequal to "USD" and is refused like a foreign one. A ticker of
    // "-" has become none through non_empty and is refused as well.
    if (!shares || *shares < 0 || !symbol || currency != std::optional<std::string>("USD")) {
      return schema("SSGA持仓核心字段或币种无效");
    }
    const auto identifier_text = cell_by_column(row, 'C');
    EtfHolding h;
    // The rank counts accepted holdings, so skipped rows leave no gap: the first gets 1, the last
    // at most 10.
    h.rank = holdings.size() + 1;
    h.name = *name;
    h.symbol = symbol;
    // The identifier is the one optional column: a missing cell, an empty one or "-" gives none.
    h.identifier = identifier_text ? non_empty(*identifier_text) : std::nullopt;
    h.weight_percent = weight;
    h.shares = shares;
    h.currency = "USD";
    holdings.push_back(std::move(h));
  }
  // The layout was right but no row had a name, so this is reported as an empty source and not as
  // a changed schema.
  if (holdings.empty()) return MarketError::source_empty();
  return SpyHoldings{std::move(holdings), *as_of};
}

// The request is kept in a local because its URL is also recorded as the source of the snapshot.
Fetched<IssuerProfileSnapshot> fetch_ssga_spy_profile(const Requester& r, const SpyEndpoints& e) {
  const auto request = spy_profile_request(e);
  auto page = request_text(r, request);
  if (auto* error = std::get_if<MarketError>(&page)) return *error;
  return read_spy_profile(std::get<std::string>(page), request.url);
}

Fetched<HoldingsSnapshot> fetch_ssga_spy_holdings(const Requester& r, const SpyEndpoints& e) {
  const auto request = spy_holdings_request(e);
  auto bytes = request_with_retry(r, request);
  if (auto* error = std::get_if<MarketError>(&bytes)) return *error;
  auto parsed = parse_ssga_xlsx(std::get<std::string>(bytes));
  if (auto* error = std::get_if<MarketError>(&parsed)) return *error;
  auto& spy = std::get<SpyHoldings>(parsed);
  // Only the list is moved out. `as_of` is copied because it is used twice, for the snapshot and
  // for its source entry.
  return HoldingsSnapshot{std::move(spy.holdings), spy.as_of, {"State Street-SPY每日持仓", request.url, spy.as_of}};
}

}  // namespace market::etf
