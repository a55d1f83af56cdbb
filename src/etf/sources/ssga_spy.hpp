#pragma once
// SPY from its issuer: the product page (NAV, fund size, gross expense ratio
// and their dates) and the daily holdings workbook, an xlsx read by plain
// text search over exactly four of its XML parts, every size capped. A
// changed ticker, header row or unit is refused, never guessed around.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "etf/etf_fundamentals_types.hpp"
#include "etf/sources/etf_request.hpp"

namespace market::etf {

inline constexpr const char* kSpyName = "SPDR S&P 500 ETF Trust";

struct SpyEndpoints {
  std::string base;  // the issuer's site
};
// Throws app_config::SettingsError for a bad host setting.
SpyEndpoints spy_endpoints(const MarketState& state);

SourceRequest spy_profile_request(const SpyEndpoints& e);
SourceRequest spy_holdings_request(const SpyEndpoints& e);

// The product page, entities not yet decoded.
Fetched<IssuerProfileSnapshot> read_spy_profile(std::string_view page, const std::string& url);

// The value after `"field":"` within 1800 bytes after `"section":`.
std::optional<std::string_view> section_string_value(std::string_view text, std::string_view section,
                                                     std::string_view field);

// One worksheet row: cell reference -> cell text.
using XlsxRow = std::map<std::string, std::string>;

std::vector<std::string> parse_shared_strings(std::string_view xml);
Fetched<std::vector<XlsxRow>> parse_xlsx_rows(std::string_view sheet_xml, const std::vector<std::string>& shared);

struct SpyHoldings {
  std::vector<EtfHolding> holdings;
  std::string as_of;
};
Fetched<SpyHoldings> parse_ssga_xlsx(std::string_view workbook);

// The text between ` name="` and the next quote of an opening tag.
std::optional<std::string_view> attribute(std::string_view open_tag, std::string_view name);
// The trimmed text of the row's cell in column `letter` (A7, not AA7).
std::optional<std::string> cell_by_column(const XlsxRow& row, char letter);

std::optional<unsigned> month_number(std::string_view text);
// "Dec 12, 2025" -> "2025-12-12".
std::optional<std::string> normalize_month_date(std::string_view text);
// "12-Dec-2025" -> "2025-12-12".
std::optional<std::string> normalize_day_month_date(std::string_view text);

Fetched<IssuerProfileSnapshot> fetch_ssga_spy_profile(const Requester& r, const SpyEndpoints& e);
Fetched<HoldingsSnapshot> fetch_ssga_spy_holdings(const Requester& r, const SpyEndpoints& e);

}  // namespace market::etf
