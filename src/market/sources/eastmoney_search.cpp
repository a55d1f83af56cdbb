/*
 * Sends one search request to the suggestion service and turns the reply into candidates whose
 * market, code and quote id agree with one another. eastmoney_search maps a failed transfer,
 * status or parse to an error, then lets parse_candidates run build_candidate over the items.
 * build_candidate settles the market first, because the code format, the instrument type and the
 * quote id check all depend on it. An item that fails a check is dropped without an error, so a
 * successful search can still return an empty list.
 */
#include "market/sources/eastmoney_search.hpp"

#include "market/text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "market/search_query.hpp"

namespace market {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Holds for empty text too, so length rules are left to the callers.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Looks at the first three characters only: "510300" matches through "510", "600519" does not.
// instrument_type drops a fund whose prefix is not listed here.
bool has_etf_prefix(std::string_view code) {
  static constexpr std::array<std::string_view, 18> prefixes = {
      "158", "159", "510", "511", "512", "513", "515", "516", "517",
      "518", "520", "530", "560", "561", "562", "563", "588", "589"};
  return code.size() >= 3 &&
         std::find(prefixes.begin(), prefixes.end(), code.substr(0, 3)) != prefixes.end();
}

std::optional<std::string> market_of(const SuggestItem& item) {
  // Beijing shares the quote id prefix "0" with Shenzhen, so the type name must decide before the
  // prefix is read; otherwise such an item would come out as "sz".
  if (item.security_type_name && item.security_type_name->find("北") != std::string::npos) return "bj";
  if (!item.quote_id) return std::nullopt;
  const auto dot = item.quote_id->find('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string prefix = item.quote_id->substr(0, dot);
  if (prefix == "1") return "sh";
  if (prefix == "0") return "sz";
  if (prefix == "116") return "hk";
  if (prefix == "105" || prefix == "106" || prefix == "107") return "us";
  return std::nullopt;
}

std::optional<std::string> normalized_code(const std::string& market, std::string_view raw) {
  const std::string_view code = trim_unicode_whitespace(raw);
  if (market == "sh" || market == "sz" || market == "bj") {
    if (code.size() != 6 || !all_digits(code)) return std::nullopt;
    return std::string(code);
  }
  if (market == "hk") {
    if (code.size() > 5 || !all_digits(code)) return std::nullopt;
    // Pads on the left to five digits: "700" gets two zeros and becomes "00700". The size test
    // above keeps the unsigned subtraction from wrapping.
    return std::string(5 - code.size(), '0') + std::string(code);
  }
  // With the markets market_of can return, only "us" gets this far. Upper-casing comes before the
  // character check, so "brk.b" is accepted as "BRK.B".
  const std::string upper = ascii_upper(code);
  if (upper.empty() || upper.size() > 20) return std::nullopt;
  for (char c : upper) {
    if (!((c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.')) return std::nullopt;
  }
  return upper;
}

// Accepts a class only together with a market it belongs to; a mismatch, an unknown class or a
// missing one gives nothing, and build_candidate then drops the item.
std::optional<std::string> instrument_type(const SuggestItem& item, const std::string& market,
                                           const std::string& code) {
  if (!item.classify) return std::nullopt;
  const std::string& classify = *item.classify;
  if (classify == "AStock") {
    if (market == "sh" || market == "sz" || market == "bj") return "stock";
  } else if (classify == "Fund") {
    if ((market == "sh" || market == "sz") && has_etf_prefix(code)) return "etf";
  } else if (classify == "HK") {
    // Both fields must match for an ETF; other items of this class count as stocks.
    if (market == "hk") return item.security_type == "6" && item.type_us == "1" ? "etf" : "stock";
  } else if (classify == "UsStock") {
    if (market == "us") return item.type_us == "5" ? "etf" : "stock";
  }
  return std::nullopt;
}

// Cross-checks the quote id against the market. It matters most for "bj", which market_of takes
// from the type name without reading the prefix. The last line serves "us".
bool prefix_fits(const std::string& market, std::string_view prefix) {
  if (market == "sh") return prefix == "1";
  if (market == "sz" || market == "bj") return prefix == "0";
  if (market == "hk") return prefix == "116";
  return prefix == "105" || prefix == "106" || prefix == "107";
}

std::optional<StockCandidate> build_candidate(const SuggestItem& item,
                                              const std::optional<std::vector<std::string>>& markets) {
  const auto market = market_of(item);
  if (!market) return std::nullopt;
  // An absent list and an empty list both mean that no market is filtered out.
  if (markets && !markets->empty() &&
      std::find(markets->begin(), markets->end(), *market) == markets->end()) {
    return std::nullopt;
  }
  const auto code = normalized_code(*market, item.code);
  if (!code) return std::nullopt;
  const auto type = instrument_type(item, *market, *code);
  if (!type) return std::nullopt;
  // Still needed here, since market_of can answer "bj" without a quote id.
  if (!item.quote_id) return std::nullopt;
  const std::string quote_id(trim_unicode_whitespace(*item.quote_id));
  // The first dot separates prefix and code, so "105.BRK.B" splits into "105" and "BRK.B".
  const auto dot = quote_id.find('.');
  if (quote_id.empty() || dot == std::string::npos) return std::nullopt;
  if (!prefix_fits(*market, std::string_view(quote_id).substr(0, dot))) return std::nullopt;
  // Compares with the normalized code: item code "700" fits quote id "116.00700" but not
  // "116.700". Case is ignored because the code was upper-cased and the quote id was not.
  if (!equals_ignoring_ascii_case(std::string_view(quote_id).substr(dot + 1), *code)) return std::nullopt;

  StockCandidate c;
  c.code = *code;
  c.name = item.name;
  c.pinyin = item.pinyin;
  AssetKey& a = c.asset;
  a.market = *market;
  a.symbol = *code;
  a.instrument_type = *type;
  a.provider_ids.eastmoney = quote_id;
  if (*market == "hk") {
    a.venue = "HK";
    a.currency = "HKD";
    a.provider_ids.tencent = TencentProviderIds{"hk" + *code, "hk" + *code};
    a.provider_ids.sina = "rt_hk" + *code;
  } else if (*market == "us") {
    if (item.jys) {
      const std::string venue = ascii_upper(trim_unicode_whitespace(*item.jys));
      // A blank exchange leaves the venue unset instead of storing empty text.
      if (!venue.empty()) a.venue = venue;
    }
    a.currency = "USD";
    // A US stock gets no Tencent ids here, and neither does an ETF whose exchange tencent_us_ids
    // does not know.
    if (*type == "etf") a.provider_ids.tencent = tencent_us_ids(item, *code);
    a.provider_ids.sina = "gb_" + ascii_lower(*code);
  } else {
    a.currency = "CNY";
    // Market and code joined, such as "sh600519", serve Tencent and Sina alike.
    const std::string id = *market + *code;
    a.provider_ids.tencent = TencentProviderIds{id, id};
    a.provider_ids.sina = id;
  }
  return c;
}

}  // namespace

// The suffix depends on the exchange: "SPY" on "NYSEARCA" gives "SPY.AM" and "usSPY.AM". The
// exchange is trimmed and upper-cased first, so "Nasdaq" matches as well.
std::optional<TencentProviderIds> tencent_us_ids(const SuggestItem& item, const std::string& code) {
  if (!item.jys) return std::nullopt;
  const std::string jys = ascii_upper(trim_unicode_whitespace(*item.jys));
  std::string suffix;
  if (jys == "NYSE") {
    suffix = ".N";
  } else if (jys == "AMEX" || jys == "NYSEARCA" || jys == "NYSE ARCA") {
    suffix = ".AM";
  } else if (jys == "NASDAQ" || jys == "NASDAQGS" || jys == "NASDAQGM" || jys == "NASDAQCM") {
    suffix = ".OQ";
  } else {
    return std::nullopt;
  }
  return TencentProviderIds{code + suffix, "us" + code + suffix};
}

std::vector<StockCandidate> parse_candidates(const SuggestReply& reply, std::uint32_t limit,
                                             const std::optional<std::vector<std::string>>& markets) {
  std::vector<StockCandidate> out;
  for (const auto& item : reply.items) {
    // Counts accepted candidates, not items examined, so rejected items do not use up the limit. A
    // limit of 0 returns at once with an empty list.
    if (out.size() >= limit) break;
    if (auto c = build_candidate(item, markets)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace market

#include "market/form_url.hpp"
#include "market/http_client.hpp"

namespace market {

std::string search_status_text(long status, std::string_view reason) {
  std::string text = "eastmoney status=" + std::to_string(status);
  // The reason sent with the reply wins over the standard phrase; with neither, the text ends
  // after the number.
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  } else if (const char* standard = standard_reason_phrase(status)) {
    text += ' ';
    text += standard;
  }
  return text;
}

SearchOutcome eastmoney_search(const HttpClient& client, const EastmoneySearchEndpoint& endpoint,
                               const std::string& query, std::uint32_t limit,
                               const std::optional<std::vector<std::string>>& markets) {
  HttpRequest request;
  // The limit is also sent as the requested count. Items dropped later are not made up for by a
  // second request, so fewer candidates than asked for may come back.
  request.url = build_form_url(endpoint.base_url, "/api/suggest/get",
                               {{"input", query}, {"type", "14"}, {"count", std::to_string(limit)}});
  request.headers = {{"Referer", endpoint.referer}};
  request.timeout = std::chrono::milliseconds(800);
  request.body_cap = kSearchBodyCap;
  request.unread_status_from = 300;  // a status outside 200-299 is refused unread

  const HttpResponse response = client.get(request);
  SearchOutcome out;
  switch (response.outcome) {
    case HttpOutcome::Send:
      // A timeout gets its own error kind, apart from other failures to send.
      out.error = response.timed_out ? MarketError::source_timeout("eastmoney: " + response.error)
                                     : MarketError::network_error(response.error);
      return out;
    case HttpOutcome::Status:
      out.error = MarketError::source_unavailable(search_status_text(response.status, response.reason));
      return out;
    case HttpOutcome::TooLarge:
      out.error = MarketError::source_schema_changed("eastmoney: response body larger than " +
                                                     std::to_string(kSearchBodyCap) + " bytes");
      return out;
    case HttpOutcome::Read:
      out.error = MarketError::source_schema_changed("eastmoney: " + response.error);
      return out;
    case HttpOutcome::Ok:
      break;
  }
  // The request setting covers statuses from 300 up; this test also turns away those below 200.
  if (response.status < 200 || response.status > 299) {
    out.error = MarketError::source_unavailable(search_status_text(response.status, response.reason));
    return out;
  }
  const SuggestReply reply = parse_suggest_reply(response.body);
  if (!reply.ok()) {
    out.error = MarketError::source_schema_changed("eastmoney: error decoding response body: " + reply.error);
    return out;
  }
  out.candidates = parse_candidates(reply, limit, markets);
  return out;
}

}  // namespace market
