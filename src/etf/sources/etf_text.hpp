#pragma once
// The small text readers the ETF sources share: numbers written as text,
// JSON fields, dates, and HTML cut into blocks, cells and plain text.
// All pure; slices point into the caller's text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "market_core/errors.hpp"

namespace market::etf {

// The `open` ... `close` blocks of `text`, both markers included, matched as
// plain text, in order, never overlapping.
std::vector<std::string_view> blocks(std::string_view text, std::string_view open, std::string_view close);

// The text between the first ">" and the last "<" of a block; none without them.
std::optional<std::string_view> tag_inner(std::string_view block);

// Tags removed, trimmed, entities decoded, trimmed again.
std::string strip_html(std::string_view fragment);

// The handful of entities the fund pages use, decoded in one pass; an
// "&amp;" in front of "lt;", "gt;" or "nbsp;" decodes with it ("&amp;lt;" -> "<").
std::string decode_entities(std::string_view text);

// The "<td" cells of each "<tr" row as plain text; rows without cells are left out.
std::vector<std::vector<std::string>> table_rows(std::string_view table);

// The plain texts of the "<th" header cells of a table.
std::vector<std::string> table_headers(std::string_view table);

// Position of the first header equal to one of `accepted` (the first is the
// name the error quotes); columns are never guessed by position.
std::optional<std::size_t> find_header(const std::vector<std::string>& headers,
                                       const std::vector<std::string_view>& accepted);
MarketError missing_header(std::string_view wanted);

// "1,234.56" -> 1234.56, "0.50%（每年）" -> 0.5, "12.3亿元" -> none, "(1.5)" -> none.
std::optional<double> parse_number(std::string_view text);

std::optional<double> json_number(const nlohmann::json* value);
std::optional<std::string> json_text(const nlohmann::json* value);
// A date as text or as an eight-digit number, written "YYYY-MM-DD".
std::optional<std::string> json_date(const nlohmann::json* value);

// The latest year a date may have: dates are written "YYYY-MM-DD", and the
// page refuses a bundle holding any other form.
constexpr unsigned long long kLatestYear = 9999;

// Year 1990 to kLatestYear, a real Gregorian day; leading zeros optional ("2025-1-5").
bool looks_like_iso_date(std::string_view text);
// The accepted date written with leading zeros ("2025-1-5" -> "2025-01-05").
std::optional<std::string> iso_date(std::string_view text);

// Trimmed; none when empty or a single "-".
std::optional<std::string> non_empty(std::string_view text);

// Unicode white space and byte-order marks trimmed from both ends.
std::string_view trim(std::string_view text);


bool is_leap_year(unsigned year);
unsigned days_in_month(unsigned year, unsigned month);
// "YYYY-MM-DD" of a checked day.
std::string format_date(unsigned year, unsigned month, unsigned day);
// An unsigned decimal number, an optional leading "+"; none on anything else or overflow.
std::optional<unsigned long long> parse_unsigned(std::string_view text);

}  // namespace market::etf
