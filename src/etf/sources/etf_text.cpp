/*
 * Turns scraped page text and JSON fields into checked values, giving none where the input does
 * not fit. HTML flows through blocks, which cuts at literal markers, then tag_inner and
 * strip_html, which leave a cell's plain text; table_rows and table_headers apply that chain to a
 * table. Number text ends in parse_number and date text in read_ymd, so JSON strings meet the same
 * checks as page text. Nothing mutable is shared and no call order is needed, but a returned view
 * lasts only as long as the text it was cut from.
 */
#include "etf/sources/etf_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "text/text.hpp"

namespace market::etf {
namespace {

// Names keep their semicolon, so "&lt" without one is left as it stands. No name is a prefix of
// another, so the order of a table does not matter.
struct Entity {
  std::string_view name;  // without the leading "&"
  std::string_view text;
};

// The entities the fund pages use.
constexpr Entity kEntities[] = {
    {"#34;", "\""}, {"quot;", "\""}, {"#39;", "'"}, {"apos;", "'"}, {"amp;", "&"},
    {"lt;", "<"},   {"gt;", ">"},     {"nbsp;", " "},
};
// Pages that escape twice write "&amp;lt;" for "<": these three are read
// through one "&amp;" as well (the amp in front of them decodes first).
constexpr Entity kAfterAmp[] = {{"lt;", "<"}, {"gt;", ">"}, {"nbsp;", " "}};

template <std::size_t N>
const Entity* entity_at(std::string_view rest, const Entity (&table)[N]) {
  for (const auto& e : table) {
    if (rest.starts_with(e.name)) return &e;
  }
  return nullptr;
}

// Decimal floating point only: sign, digits, point, exponent; no hex, no words.
bool is_decimal_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  // Leftover text fails the whole: "1.5)" stops at i = 3 of 4.
  return i == s.size();
}

// Filled by read_ymd after its range checks, so the fields can be formatted without checking
// again.
struct Ymd {
  unsigned year, month, day;
};

std::optional<Ymd> read_ymd(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // "2025-1-5" gives three parts, empty text gives one empty part, and a leading or extra dash
  // adds a part; the last two are refused here.
  if (parts.size() != 3) return std::nullopt;
  const auto y = parse_unsigned(parts[0]);
  const auto m = parse_unsigned(parts[1]);
  const auto d = parse_unsigned(parts[2]);
  // The year is bounded while still 64 bits wide, so the casts below cannot turn a huge number
  // into a plausible one. The day stays wide until it has been compared with the month's length.
  if (!y || !m || !d || *y < 1990 || *y > kLatestYear || *m < 1 || *m > 12) return std::nullopt;
  const auto year = static_cast<unsigned>(*y);
  const auto month = static_cast<unsigned>(*m);
  if (*d < 1 || *d > days_in_month(year, month)) return std::nullopt;
  return Ymd{year, month, static_cast<unsigned>(*d)};
}

}  // namespace

// `open` is matched as a prefix without its ">", so "<td" also takes cells with attributes. An
// `open` that has no `close` after it ends the scan and keeps the blocks found so far.
std::vector<std::string_view> blocks(std::string_view text, std::string_view open, std::string_view close) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    const auto start = text.find(open, pos);
    if (start == std::string_view::npos) break;
    const auto end = text.find(close, start + open.size());
    if (end == std::string_view::npos) break;
    out.push_back(text.substr(start, end + close.size() - start));
    pos = end + close.size();
  }
  return out;
}

std::optional<std::string_view> tag_inner(std::string_view block) {
  const auto gt = block.find('>');
  if (gt == std::string_view::npos) return std::nullopt;
  const auto lt = block.rfind('<');
  // In "<td>5</td>" the first ">" is at 3 and the last "<" at 5, so one character from 4 is taken.
  // "<td></td>" gives an empty view, not none, which keeps an empty cell's column in place.
  if (lt == std::string_view::npos || lt < gt) return std::nullopt;
  return block.substr(gt + 1, lt - gt - 1);
}

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(i, amp - i));
    const std::string_view rest = text.substr(amp + 1);
    const Entity* e = entity_at(rest, kEntities);
    if (!e) {
      // Only the "&" is copied, and the scan goes on right behind it, so an unknown entity passes
      // through unchanged.
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    std::size_t used = e->name.size();
    std::string_view decoded = e->text;
    // For "&amp;lt;" `used` grows from 4 to 7 and the scan resumes at 8, past both names.
    // "&amp;quot;" has no entry in the second table and becomes "&quot;", because output is not
    // scanned again.
    if (e->name == "amp;") {
      if (const Entity* inner = entity_at(rest.substr(used), kAfterAmp)) {
        used += inner->name.size();
        decoded = inner->text;
      }
    }
    out.append(decoded);
    i = amp + 1 + used;
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

std::string strip_html(std::string_view fragment) {
  std::string plain;
  plain.reserve(fragment.size());
  bool in_tag = false;
  for (const char c : fragment) {
    if (in_tag) {
      if (c == '>') in_tag = false;
    } else if (c == '<') {
      in_tag = true;
    } else if (c != '>') {
      plain.push_back(c);
    }
  }
  // Tags go before entities are decoded, so "&lt;b&gt;" survives as the text "<b>" and is not
  // taken for a tag. The second trim removes spaces that "&nbsp;" has just produced.
  return std::string(trim(decode_entities(trim(plain))));
}

std::vector<std::vector<std::string>> table_rows(std::string_view table) {
  std::vector<std::vector<std::string>> rows;
  for (const auto row : blocks(table, "<tr", "</tr>")) {
    std::vector<std::string> cells;
    for (const auto cell : blocks(row, "<td", "</td>")) {
      if (const auto inner = tag_inner(cell)) cells.push_back(strip_html(*inner));
    }
    // A heading row made only of "<th" cells yields nothing here, so row positions in the result
    // count data rows.
    if (!cells.empty()) rows.push_back(std::move(cells));
  }
  return rows;
}

std::vector<std::string> table_headers(std::string_view table) {
  std::vector<std::string> headers;
  // "<th" also matches "<thead>". That block runs to the first "</th>", and strip_html drops the
  // tags in between, so "<thead><tr><th>Name</th>" still gives "Name".
  for (const auto cell : blocks(table, "<th", "</th>")) {
    if (const auto inner = tag_inner(cell)) headers.push_back(strip_html(*inner));
  }
  return headers;
}

std::optional<std::size_t> find_header(const std::vector<std::string>& headers,
                                       const std::vector<std::string_view>& accepted) {
  // Headers form the outer loop: the leftmost matching column wins, whatever the order of
  // `accepted`. The comparison is exact, case included.
  for (std::size_t i = 0; i < headers.size(); ++i) {
    for (const auto name : accepted) {
      if (headers[i] == name) return i;
    }
  }
  return std::nullopt;
}

MarketError missing_header(std::string_view wanted) {
  return MarketError::source_schema_changed("公开源表头缺少“" + std::string(wanted) + "”，拒绝按位置猜列");
}

// Percent signs are dropped without dividing, so results stay in percent. "0.50%（每年）" becomes
// "0.50 每年）", whose first run is "0.50"; "(1.5)" becomes " 1.5)", whose run "1.5)" is refused.
std::optional<double> parse_number(std::string_view text) {
  std::string cleaned;
  const std::string_view trimmed = trim(text);
  cleaned.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c == ',' || c == '%') continue;
    if (c == '(') {
      cleaned.push_back(' ');
    } else if (trimmed.compare(i, 3, "（") == 0) {
      cleaned.push_back(' ');
      // The full-width bracket is three bytes in UTF-8; the loop's own step skips the third.
      i += 2;
    } else {
      cleaned.push_back(c);
    }
  }
  // The first run between white space.
  const std::string_view s = cleaned;
  std::size_t i = 0;
  char32_t cp = 0;
  // The text was trimmed before cleaning, but a leading bracket has since become a space.
  while (i < s.size()) {
    const auto len = text::decode_utf8_at(s, i, cp);
    if (len == 0 || !text::is_unicode_white_space(cp)) break;
    i += len;
  }
  std::size_t end = i;
  while (end < s.size()) {
    const auto len = text::decode_utf8_at(s, end, cp);
    if (len != 0 && text::is_unicode_white_space(cp)) break;
    // A byte that does not decode counts as part of the run, so it makes the number fail and does
    // not end it early.
    end += len == 0 ? 1 : len;
  }
  std::string_view token = s.substr(i, end - i);
  if (!is_decimal_float(token)) return std::nullopt;
  // from_chars does not accept a leading "+". The token is not empty here, since the check above
  // demands a digit.
  if (token.front() == '+') token.remove_prefix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // A well-formed number can still be out of range, such as "1e999", and gives none.
  if (ec != std::errc() || ptr != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> json_number(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return parse_number(value->get_ref<const std::string&>());
  if (value->is_number()) {
    const double d = value->get<double>();
    if (std::isfinite(d)) return d;
  }
  return std::nullopt;
}

std::optional<std::string> json_text(const nlohmann::json* value) {
  // Text that is empty after trimming is returned as an empty string; non_empty is the reader that
  // turns it into none.
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(trim(value->get_ref<const std::string&>()));
}

std::optional<std::string> json_date(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  std::string text;
  if (value->is_number_integer() || value->is_number_unsigned()) {
    text = value->dump();
  } else if (value->is_number_float()) {
    text = value->dump();  // a fraction never makes a date
  } else if (value->is_string()) {
    text = std::string(trim(value->get_ref<const std::string&>()));
  } else {
    return std::nullopt;
  }
  if (auto date = iso_date(text)) return date;
  // The number 20250105 arrives as "20250105" and is rebuilt as "2025-01-05". The second iso_date
  // call still checks the day, so 20250230 gives none.
  if (text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos) {
    return iso_date(text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2));
  }
  return std::nullopt;
}

bool looks_like_iso_date(std::string_view text) { return read_ymd(text).has_value(); }

std::optional<std::string> iso_date(std::string_view text) {
  const auto ymd = read_ymd(text);
  if (!ymd) return std::nullopt;
  return format_date(ymd->year, ymd->month, ymd->day);
}

std::optional<std::string> non_empty(std::string_view text) {
  const auto t = trim(text);
  if (t.empty() || t == "-") return std::nullopt;
  return std::string(t);
}

std::string_view trim(std::string_view text) {
  // A byte-order mark counts as white space too, as it does for the page.
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // White space and byte-order marks can alternate, so both are cut until a round removes nothing.
  while (true) {
    const auto before = text.size();
    text = text::trim_unicode_whitespace(text);
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    while (text.ends_with(kByteOrderMark)) text.remove_suffix(kByteOrderMark.size());
    if (text.size() == before) return text;
  }
}

bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero days for an impossible month makes a caller's `day > days_in_month` test refuse any day
  // from 1 up.
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

std::string format_date(unsigned year, unsigned month, unsigned day) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", year, month, day);
  return buffer;
}

std::optional<unsigned long long> parse_unsigned(std::string_view text) {
  // Just one "+" is dropped here; from_chars refuses a second one, a "-" and leading spaces. The
  // whole text must be used up, so "12a" gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace market::etf
