/*
 * Builds the five Eastmoney requests and turns their replies into snapshots. Each fetch function
 * builds its request, sends it with request_json or request_text, hands back a MarketError as it
 * is, and otherwise gives the body and the requested URL to the matching reader. The readers do no
 * I/O and share no mutable state, so they can run on canned replies. A missing core field ends a
 * read with an error, while a missing optional one leaves a gap in the snapshot.
 */
#include "etf/sources/eastmoney_fund.hpp"

#include <algorithm>
#include <cmath>

#include "market_core/form_url.hpp"
#include "etf/sources/etf_settings.hpp"
#include "etf/sources/etf_text.hpp"
#include "text/utf8.hpp"

namespace market::etf {
namespace {

using json = nlohmann::json;

MarketError schema(std::string text) { return MarketError::source_schema_changed(std::move(text)); }

// Null means that the value is not an object or lacks the key. A key that holds a JSON null still
// gives a pointer, so callers must check the type as well.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Only an integer 0 counts as success: a missing code, the text "0" and 0.0 all fail.
bool is_integer_zero(const json* value) {
  return value && (value->is_number_integer() || value->is_number_unsigned()) && value->get<std::int64_t>() == 0;
}

std::optional<std::string_view> first_table(std::string_view page) {
  const auto tables = blocks(page, "<table", "</table>");
  if (tables.empty()) return std::nullopt;
  return tables.front();
}

// The holdings pages name the market-value column in three ways.
const std::vector<std::string_view> kMarketValueHeaders = {"持仓市值（万元）", "持仓市值（万元人民币）",
                                                           "持仓市值 （万元人民币）"};

// A market value in yuan, from the page's 万元, to the cent: the bare product
// carries binary noise (1664405.37 x 10000 is not exactly 16644053700).
double yuan_from_ten_thousands(double value) { return std::round(value * 10'000 * 100) / 100; }

}  // namespace

// The values are matched to the struct by position, and all five are strings, so a swapped pair
// would still compile.
EastmoneyFundEndpoints eastmoney_fund_endpoints(const MarketState& state) {
  const auto& s = state.settings;
  return {s.base_url(kFundApiBase.key, kFundApiBase.fallback), s.base_url(kQuoteBase.key, kQuoteBase.fallback),
          s.base_url(kFundArchiveBase.key, kFundArchiveBase.fallback),
          s.get(kQuoteWebOrigin.key, kQuoteWebOrigin.fallback),
          s.get(kQuoteClientToken.key, kQuoteClientToken.fallback)};
}

// Asks for a single entry because read_nav looks only at the first element of the list.
SourceRequest nav_request(const EastmoneyFundEndpoints& e, const std::string& code) {
  return {build_form_url(e.fund_api_base, "/f10/lsjz",
                         {{"fundCode", code}, {"pageIndex", "1"}, {"pageSize", "1"}, {"startDate", ""}, {"endDate", ""}}),
          e.archive_base + "/", "东财ETF净值", kTextCap};
}

// read_live takes f43, f57, f58, f297 and f441 from the reply, so a field it needs has to be named
// in this list. The security is requested by its Eastmoney id, while the reply is checked against
// the plain code.
SourceRequest live_request(const EastmoneyFundEndpoints& e, const std::string& eastmoney_id) {
  return {build_form_url(e.quote_base, "/api/qt/stock/get",
                         {{"secid", eastmoney_id},
                          {"ut", e.client_token},
                          {"fltt", "2"},
                          {"invt", "2"},
                          {"fields", "f43,f57,f58,f124,f297,f402,f441"}}),
          e.web_origin + "/", "东财ETF行情", kTextCap};
}

// The Referer is the fund's own page: code 510300 gives a path ending in /gmbd_510300.html.
SourceRequest fund_size_request(const EastmoneyFundEndpoints& e, const std::string& code) {
  return {build_form_url(e.archive_base, "/FundArchivesDatas.aspx", {{"type", "gmbd"}, {"code", code}}),
          e.archive_base + "/gmbd_" + code + ".html", "东财ETF规模", kTextCap};
}

SourceRequest fees_request(const EastmoneyFundEndpoints& e, const std::string& code) {
  std::string url = e.archive_base + "/jjfl_" + code + ".html";
  return {url, url, "东财ETF费率", kTextCap};
}

// The topline of 10 matches the limit of ten holdings in read_holdings.
SourceRequest holdings_request(const EastmoneyFundEndpoints& e, const std::string& code) {
  return {build_form_url(e.archive_base, "/FundArchivesDatas.aspx",
                         {{"type", "jjcc"}, {"code", code}, {"topline", "10"}}),
          e.archive_base + "/ccmx_" + code + ".html", "东财ETF持仓", kTextCap};
}

// The status is checked before the shape, so an error reply is reported as an unavailable source
// and not as a changed format. After that, a missing entry, a NAV of 0 or less, or an unreadable
// date is a schema error.
Fetched<NavSnapshot> read_nav(const json& reply, const std::string& url) {
  if (!is_integer_zero(member(reply, "ErrCode"))) return MarketError::source_unavailable("东财ETF净值业务状态异常");
  const json* entry = nullptr;
  if (const json* data = member(reply, "Data")) {
    if (const json* list = member(*data, "LSJZList"); list && list->is_array() && !list->empty()) {
      entry = &(*list)[0];
    }
  }
  if (!entry || !entry->is_object()) return schema("东财ETF净值缺少 LSJZList");
  const auto nav = json_number(member(*entry, "DWJZ"));
  if (!nav || *nav <= 0) return schema("东财ETF单位净值无效");
  const auto text = json_text(member(*entry, "FSRQ"));
  const auto date = text ? iso_date(*text) : std::nullopt;
  if (!date) return schema("东财ETF净值日期无效");
  return NavSnapshot{*nav, *date, {"东方财富-历史净值", url, *date}};
}

Fetched<LiveSnapshot> read_live(const json& reply, const std::string& code, const std::string& url) {
  if (!is_integer_zero(member(reply, "rc"))) return MarketError::source_unavailable("东财ETF行情业务状态异常");
  const json* data = member(reply, "data");
  if (!data || !data->is_object()) return schema("东财ETF行情缺少 data");
  // A missing f57 also compares unequal, so a quote that does not name its security is refused
  // like one for another security.
  if (json_text(member(*data, "f57")) != code) return schema("东财ETF行情证券身份不匹配");

  std::optional<double> price = json_number(member(*data, "f43"));
  // A price of 0 or less is treated as no price. The snapshot is still returned, but the IOPV is
  // then dropped too, as it is judged against the price.
  if (price && *price <= 0) price.reset();
  // Kept only with a price, a readable date and a ratio to the price from 0.5 to 1.5. At a price
  // of 4.00, an IOPV of 4.02 stays (ratio 1.005) and one of 402 is dropped (ratio 100.5).
  std::optional<double> iopv = json_number(member(*data, "f441"));
  const std::optional<std::string> date = json_date(member(*data, "f297"));
  // An IOPV far from the price is another unit or a stale value, not a quote.
  if (!(price && iopv && *iopv > 0 && date && *iopv / *price >= 0.5 && *iopv / *price <= 1.5)) iopv.reset();

  // The type is tested before json_text is dereferenced; a name that is not a string is replaced
  // by the code.
  const json* name_value = member(*data, "f58");
  std::string name = name_value && name_value->is_string() ? *json_text(name_value) : code;
  return LiveSnapshot{std::move(name), price, date, iopv, date, {"东方财富-ETF行情", url, date}};
}

Fetched<FundSizeSnapshot> read_fund_size(std::string_view page, const std::string& url) {
  const auto table = first_table(page);
  if (!table) return schema("东财ETF规模表缺失");
  const auto headers = table_headers(*table);
  const auto date_at = find_header(headers, {"日期"});
  if (!date_at) return missing_header("日期");
  const auto assets_at = find_header(headers, {"期末净资产（亿元）"});
  if (!assets_at) return missing_header("期末净资产（亿元）");
  const auto rows = table_rows(*table);
  // The column positions come from the header row, so a first row with another cell count could
  // yield the wrong cell or an index past its end.
  if (rows.empty() || rows.front().size() != headers.size()) return schema("东财ETF规模表为空或列数不符");
  const auto& row = rows.front();
  const auto date = iso_date(row[*date_at]);
  if (!date) return schema("东财ETF规模日期无效");
  const auto value = parse_number(row[*assets_at]);
  // The figure is in 亿元. Zero is accepted and 1,000,000 is not; 35.2 becomes 3,520,000,000 yuan
  // below.
  if (!value || *value < 0 || *value >= 1'000'000) return schema("东财ETF净资产无效");
  return FundSizeSnapshot{*value * 100'000'000, *date, {"东方财富-基金规模", url, *date}};
}

// Only the first occurrence of the label is tried, and the search starts behind it. A missing
// label, cell or number gives an empty result, which read_fees treats as a rate that is not there.
std::optional<double> fee_after_label(std::string_view page, std::string_view label) {
  const auto at = page.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  const auto cells = blocks(text::utf8_window(page, at + label.size(), 320), "<td", "</td>");
  if (cells.empty()) return std::nullopt;
  const auto inner = tag_inner(cells.front());
  if (!inner) return std::nullopt;
  return parse_number(strip_html(*inner));
}

Fetched<FeeSnapshot> read_fees(std::string_view page, const std::string& url) {
  EtfFees fees;
  fees.management_fee_percent = fee_after_label(page, "管理费率");
  fees.custodian_fee_percent = fee_after_label(page, "托管费率");
  fees.service_fee_percent = fee_after_label(page, "销售服务费率");
  // One rate is enough for a snapshot; only a page without all three is an error.
  if (!fees.management_fee_percent && !fees.custodian_fee_percent && !fees.service_fee_percent) {
    return schema("东财ETF费率字段均缺失");
  }
  // A single rate outside 0 to 100 fails the whole page instead of being left out.
  for (const auto& rate : {fees.management_fee_percent, fees.custodian_fee_percent, fees.service_fee_percent}) {
    if (rate && (*rate < 0 || *rate > 100)) return schema("东财ETF费率无效");
  }
  return FeeSnapshot{fees, {"东方财富-基金费率", url, std::nullopt}};
}

Fetched<HoldingsSnapshot> read_holdings(std::string_view page, const std::string& url) {
  std::optional<std::string> date;
  static constexpr std::string_view kDateLabel = "截止至：";
  if (const auto at = page.find(kDateLabel); at != std::string_view::npos) {
    const auto near = text::utf8_window(page, at + kDateLabel.size(), 512);
    // Slides a window of 10 bytes, the length of 2024-03-31, forward one byte at a time until
    // iso_date accepts it, so markup may stand between label and date. A window that cuts through
    // a multi-byte character is skipped. Writing the bound as i + 10 keeps it from wrapping below
    // zero when the text is shorter than 10 bytes.
    for (std::size_t i = 0; i + 10 <= near.size() && !date; ++i) {
      const auto candidate = near.substr(i, 10);
      if (text::is_valid_utf8(candidate)) date = iso_date(candidate);
    }
  }
  if (!date) return schema("东财ETF持仓日期缺失");
  const auto table = first_table(page);
  if (!table) return schema("东财ETF持仓表缺失");

  const auto headers = table_headers(*table);
  // The order here fixes the indexes used on each row below: at[0] rank, at[1] code, at[2] name,
  // at[3] weight, at[4] shares, at[5] market value. A new column belongs at the end, or those
  // indexes shift. Errors name the first spelling of a header.
  const std::vector<std::vector<std::string_view>> wanted = {
      {"序号"}, {"股票代码"}, {"股票名称"}, {"占净值比例"}, {"持股数（万股）"}, kMarketValueHeaders};
  std::vector<std::size_t> at;
  for (const auto& names : wanted) {
    const auto index = find_header(headers, names);
    if (!index) return missing_header(names.front());
    at.push_back(*index);
  }

  std::vector<EtfHolding> holdings;
  for (const auto& row : table_rows(*table)) {
    // Tested before the row is examined, so a malformed eleventh row cannot fail the read.
    if (holdings.size() == 10) break;
    if (row.size() != headers.size()) return schema("东财ETF持仓列数与表头不符");
    const auto rank = parse_number(row[at[0]]);
    // The upper limit is 2^53, up to which a double holds every integer exactly, so the later cast
    // to an integer loses nothing. Ranks such as 0 or 1.5 are refused.
    if (!rank || *rank < 1 || *rank > 9'007'199'254'740'992.0 || std::floor(*rank) != *rank) {
      return schema("东财ETF持仓序号无效");
    }
    std::string name(trim(row[at[2]]));
    auto symbol = non_empty(row[at[1]]);
    const auto weight = parse_number(row[at[3]]);
    // These fields are required, and one bad row fails the whole table, so a list with a silent
    // gap is not returned. Shares and market value may be missing.
    if (name.empty() || !symbol || !weight || *weight < 0 || *weight > 100) return schema("东财ETF持仓核心字段无效");
    const auto shares = parse_number(row[at[4]]);
    const auto value = parse_number(row[at[5]]);
    EtfHolding holding;
    holding.rank = static_cast<std::uint64_t>(*rank);
    if (std::any_of(holdings.begin(), holdings.end(), [&](const EtfHolding& h) { return h.rank == holding.rank; })) {
      return schema("东财ETF持仓序号重复");
    }
    holding.name = std::move(name);
    holding.symbol = std::move(symbol);
    holding.weight_percent = weight;
    // The column counts in 万股, so 12.5 becomes 125,000 shares. A missing or negative figure leaves
    // the field empty.
    if (shares && *shares >= 0) holding.shares = *shares * 10'000;
    if (value && *value >= 0) holding.market_value = yuan_from_ten_thousands(*value);
    holding.currency = "CNY";
    holdings.push_back(std::move(holding));
  }
  // A table with the right headers but no rows means no data, which is kept apart from a schema
  // error.
  if (holdings.empty()) return MarketError::source_empty();
  return HoldingsSnapshot{std::move(holdings), *date, {"东方财富-基金持仓", url, *date}};
}

namespace {

// T appears only in the return type, so callers must name it, while Reader is deduced. The reader
// runs before this returns, so its lambda may capture the caller's locals by reference.
template <class T, class Reader>
Fetched<T> read_json_reply(const Requester& r, const SourceRequest& request, Reader reader) {
  auto reply = request_json(r, request);
  if (auto* error = std::get_if<MarketError>(&reply)) return *error;
  return reader(std::get<json>(reply));
}

// The text counterpart: request_text has already refused a body that is not UTF-8, so the page
// readers start from valid text.
template <class T, class Reader>
Fetched<T> read_text_reply(const Requester& r, const SourceRequest& request, Reader reader) {
  auto reply = request_text(r, request);
  if (auto* error = std::get_if<MarketError>(&reply)) return *error;
  return reader(std::get<std::string>(reply));
}

}  // namespace

Fetched<NavSnapshot> fetch_eastmoney_nav(const Requester& r, const EastmoneyFundEndpoints& e, const std::string& code) {
  const auto request = nav_request(e, code);
  return read_json_reply<NavSnapshot>(r, request, [&](const json& j) { return read_nav(j, request.url); });
}

// Needs both identifiers: eastmoney_id selects the quote, and code confirms that the reply is for
// the right fund.
Fetched<LiveSnapshot> fetch_eastmoney_live(const Requester& r, const EastmoneyFundEndpoints& e,
                                           const std::string& code, const std::string& eastmoney_id) {
  const auto request = live_request(e, eastmoney_id);
  return read_json_reply<LiveSnapshot>(r, request, [&](const json& j) { return read_live(j, code, request.url); });
}

Fetched<FundSizeSnapshot> fetch_eastmoney_scale(const Requester& r, const EastmoneyFundEndpoints& e,
                                                const std::string& code) {
  const auto request = fund_size_request(e, code);
  return read_text_reply<FundSizeSnapshot>(r, request,
                                           [&](const std::string& t) { return read_fund_size(t, request.url); });
}

Fetched<FeeSnapshot> fetch_eastmoney_fees(const Requester& r, const EastmoneyFundEndpoints& e, const std::string& code) {
  const auto request = fees_request(e, code);
  return read_text_reply<FeeSnapshot>(r, request, [&](const std::string& t) { return read_fees(t, request.url); });
}

Fetched<HoldingsSnapshot> fetch_eastmoney_holdings(const Requester& r, const EastmoneyFundEndpoints& e,
                                                   const std::string& code) {
  const auto request = holdings_request(e, code);
  return read_text_reply<HoldingsSnapshot>(r, request,
                                           [&](const std::string& t) { return read_holdings(t, request.url); });
}

}  // namespace market::etf
