/*
 * Asks Eastmoney's suggestion service for a query and turns its reply into stock candidates with
 * ids for several quote providers. eastmoney_search sends the request, maps each kind of transport
 * failure to a MarketError, and hands a good body to the reply parser and then to
 * parse_candidates. Each suggestion must pass a chain of checks on market, code, type and quote
 * id; one that fails is dropped silently and does not fail the search. An empty candidate list
 * without an error is therefore a normal result.
 */
#include "search/eastmoney_search.hpp"

#include "text/text.hpp"

#include <algorithm>
#include <string_view>

#include "search/search_query.hpp"
#include "market_core/security_identity.hpp"

namespace market {
namespace {

// Comparing the sizes first avoids lowering texts that cannot match. Only ASCII letters are
// folded.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

// A type name containing 北 decides for bj before the quote id is looked at. Otherwise the part
// before the dot decides, so "1.600000" is looked up by "1".
std::optional<std::string> market_of(const SuggestItem& item) {
  if (item.security_type_name && item.security_type_name->find("北") != std::string::npos) return "bj";
  if (!item.quote_id) return std::nullopt;
  const auto dot = item.quote_id->find('.');
  if (dot == std::string::npos) return std::nullopt;
  return market_of_eastmoney_prefix(std::string_view(*item.quote_id).substr(0, dot));
}

// Gives the one spelling the later checks compare with: six digits for sh, sz and bj, five for hk,
// upper case for the rest, which must read as a US symbol.
std::optional<std::string> normalized_code(const std::string& market, std::string_view raw) {
  const std::string_view code = text::trim_unicode_whitespace(raw);
  if (market == "sh" || market == "sz" || market == "bj") {
    if (code.size() != 6 || !text::is_ascii_digits(code)) return std::nullopt;
    return std::string(code);
  }
  if (market == "hk") {
    if (code.size() > 5 || !text::is_ascii_digits(code)) return std::nullopt;
    // Pads on the left, so "700" becomes "00700". The size check above must come first, because 5
    // - code.size() is unsigned and would wrap for a longer code.
    return std::string(5 - code.size(), '0') + std::string(code);
  }
  std::string upper = text::ascii_upper(code);
  if (!is_us_symbol_text(upper)) return std::nullopt;
  return upper;
}

// The service's class and the derived market must agree, or the item has no type and is dropped. A
// Fund counts only when its sh or sz code is an ETF code.
std::optional<std::string> instrument_type(const SuggestItem& item, const std::string& market,
                                           const std::string& code) {
  if (!item.classify) return std::nullopt;
  const std::string& classify = *item.classify;
  if (classify == "AStock") {
    if (market == "sh" || market == "sz" || market == "bj") return "stock";
  } else if (classify == "Fund") {
    if ((market == "sh" || market == "sz") && is_etf_code(code)) return "etf";
  } else if (classify == "HK") {
    // An absent optional compares unequal to a text, so an item without these fields is a stock.
    if (market == "hk") return item.security_type == "6" && item.type_us == "1" ? "etf" : "stock";
  } else if (classify == "UsStock") {
    if (market == "us") return item.type_us == "5" ? "etf" : "stock";
  }
  return std::nullopt;
}

// Checks run from market to code to type to quote id, each using the earlier results; the
// candidate is filled only after all have passed.
std::optional<StockCandidate> build_candidate(const SuggestItem& item,
                                              const std::optional<std::vector<std::string>>& markets) {
  const auto market = market_of(item);
  if (!market) return std::nullopt;
  if (markets && !markets->empty() &&
      std::find(markets->begin(), markets->end(), *market) == markets->end()) {
    return std::nullopt;
  }
  const auto code = normalized_code(*market, item.code);
  if (!code) return std::nullopt;
  const auto type = instrument_type(item, *market, *code);
  if (!type) return std::nullopt;
  // market_of can answer bj without a quote id, so its presence still has to be checked here.
  if (!item.quote_id) return std::nullopt;
  const std::string quote_id(text::trim_unicode_whitespace(*item.quote_id));
  const auto dot = quote_id.find('.');
  if (quote_id.empty() || dot == std::string::npos) return std::nullopt;
  // Also tests a bj that came from the type name against the quote id's own prefix.
  if (!eastmoney_prefix_fits(*market, std::string_view(quote_id).substr(0, dot))) return std::nullopt;
  // The part after the dot must equal the normalized code. For hk this means the padded form:
  // "00700" matches, "700" does not. Case is ignored because US codes were raised to upper case.
  if (!equals_ignoring_ascii_case(std::string_view(quote_id).substr(dot + 1), *code)) return std::nullopt;

  StockCandidate c;
  c.code = *code;
  c.name = item.name;
  c.pinyin = item.pinyin;
  // derived_symbol is given this key below, so market, symbol and type are set before those calls.
  AssetKey& a = c.asset;
  a.market = *market;
  a.symbol = *code;
  a.instrument_type = *type;
  a.provider_ids.eastmoney = quote_id;
  if (*market == "hk") {
    a.venue = "HK";
    a.currency = "HKD";
    const std::string tencent = derived_symbol(a, MarketSource::Tencent);
    a.provider_ids.tencent = TencentProviderIds{tencent, tencent};
    a.provider_ids.sina = derived_symbol(a, MarketSource::Sina);
  } else if (*market == "us") {
    if (item.jys) {
      const std::string venue = text::ascii_upper(text::trim_unicode_whitespace(*item.jys));
      if (!venue.empty()) a.venue = venue;
    }
    a.currency = "USD";
    // Only ETFs get Tencent ids here, and the field stays unset when the exchange is not one that
    // tencent_us_ids knows.
    if (*type == "etf") a.provider_ids.tencent = tencent_us_ids(item, *code);
    a.provider_ids.sina = us_sina_symbol(*code);
  } else {
    a.currency = "CNY";
    const std::string id = derived_symbol(a, MarketSource::Tencent);
    a.provider_ids.tencent = TencentProviderIds{id, id};
    a.provider_ids.sina = derived_symbol(a, MarketSource::Sina);
  }
  return c;
}

}  // namespace

// The two ids differ by the "us" prefix: code QQQ on NASDAQ gives "QQQ.OQ" and "usQQQ.OQ". An
// unlisted exchange gives nothing rather than a guessed suffix.
std::optional<TencentProviderIds> tencent_us_ids(const SuggestItem& item, const std::string& code) {
  if (!item.jys) return std::nullopt;
  const std::string jys = text::ascii_upper(text::trim_unicode_whitespace(*item.jys));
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
    // Dropped items do not count towards the limit, and a limit of 0 gives an empty list.
    if (out.size() >= limit) break;
    if (auto c = build_candidate(item, markets)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace market

#include "market_core/form_url.hpp"
#include "market_core/http_client.hpp"

namespace market {

std::string search_status_text(long status, std::string_view reason) {
  std::string text = "eastmoney status=" + std::to_string(status);
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  } else if (const char* standard = standard_reason_phrase(status)) {
    // A status with neither a given nor a standard phrase is shown as the number alone.
    text += ' ';
    text += standard;
  }
  return text;
}

SearchOutcome eastmoney_search(const HttpClient& client, const EastmoneySearchEndpoint& endpoint,
                               const std::string& query, std::uint32_t limit,
                               const std::optional<std::vector<std::string>>& markets) {
  HttpRequest request;
  // The service is asked for limit suggestions, so those dropped later are not replaced and the
  // result can be shorter than limit.
  request.url = build_form_url(endpoint.base_url, "/api/suggest/get",
                               {{"input", query}, {"type", "14"}, {"count", std::to_string(limit)}});
  request.headers = {{"Referer", endpoint.referer}};
  request.timeout = endpoint.timeout;
  request.body_cap = kSearchBodyCap;
  request.unread_status_from = 300;  // a status outside 200-299 is refused unread

  const HttpResponse response = client.get(request);
  SearchOutcome out;
  // Every outcome but Ok returns here, so the code below has a complete response.
  switch (response.outcome) {
    case HttpOutcome::Send:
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
  // unread_status_from covers only 300 and above; this check also refuses a status below 200.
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
