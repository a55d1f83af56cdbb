/*
 * Loads US quotes from Yahoo's chart endpoint, one request after another, and reads each from the
 * meta object of the first chart result. Identity is checked before any number is used, then
 * missing prices are filled from the current price and the set is tested for consistency. A failed
 * download or parse costs only its own security; the whole fetch fails when none succeeds, or at
 * once for a non-US request or an unmappable symbol.
 */
#include "quotes/sources/yahoo_quote.hpp"

#include <algorithm>

#include "quotes/quote_text.hpp"
#include "market_core/state.hpp"
#include "market_core/security_identity.hpp"
#include "quotes/json_values.hpp"
#include "quotes/http.hpp"
#include "quotes/quote_settings.hpp"

namespace quotes {
namespace {

// Null means the key is absent or `obj` is no object. A key holding JSON null still gives a
// pointer, a difference the callers below depend on.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<double> number(const nlohmann::json& obj, const char* key) {
  const nlohmann::json* v = member(obj, key);
  return v ? json_number(*v) : std::nullopt;
}

}  // namespace

base::Result<const nlohmann::json*> yahoo_chart_result(const nlohmann::json& reply,
                                                         const std::string& expected_symbol) {
  using R = base::Result<const nlohmann::json*>;
  const nlohmann::json* chart = member(reply, "chart");
  const nlohmann::json* result = chart ? member(*chart, "result") : nullptr;
  if (!result || !result->is_array() || result->empty()) return R::fail("Yahoo chart响应缺少result");
  // The returned pointer leads into `reply`, so the reply must outlive its use.
  const nlohmann::json& first = (*result)[0];
  const nlohmann::json* meta = member(first, "meta");
  const nlohmann::json* symbol = meta ? member(*meta, "symbol") : nullptr;
  if (!symbol || !symbol->is_string()) return R::fail("Yahoo chart响应缺少symbol");
  const auto& actual = symbol->get_ref<const std::string&>();
  if (actual != expected_symbol) {
    return R::fail("Yahoo chart响应证券身份不匹配: expected=" + expected_symbol + " actual=" + actual);
  }
  return R::ok(&first);
}

base::Result<StockQuote> parse_yahoo_quote(const nlohmann::json& reply, const std::string& expected_symbol,
                                             const market::QuoteCode& requested) {
  using R = base::Result<StockQuote>;
  auto element = yahoo_chart_result(reply, expected_symbol);
  if (!element) return R::fail(element.error());
  // Dereferenced without a test because yahoo_chart_result succeeds only after finding meta in
  // this element.
  const nlohmann::json& meta = *member(*element.value(), "meta");

  const auto price = number(meta, "regularMarketPrice");
  if (!price) return R::fail("Yahoo quote缺少regularMarketPrice");
  // previousClose decides whenever the key is present, even when it is null.
  const char* close_key = member(meta, "previousClose") ? "previousClose" : "chartPreviousClose";
  const auto prev_close = number(meta, close_key);
  if (!prev_close || !(*prev_close > 0)) return R::fail("Yahoo quote缺少有效previousClose");
  // Gaps are filled from what is known: with price 101, open 100 and no day range, high becomes
  // 101 and low 100. Without an open either, all of them equal the price.
  const double open = number(meta, "regularMarketOpen").value_or(*price);
  const double high = number(meta, "regularMarketDayHigh").value_or(std::max(*price, open));
  const double low = number(meta, "regularMarketDayLow").value_or(std::min(*price, open));
  // Filled-in values satisfy these bounds by construction, so only high and low sent by Yahoo can
  // break them. With price 101 and open 100, a high of 100.5 rejects the quote.
  if (*price < 0 || open < 0 || high < std::max(*price, open) || low > std::min(*price, open)) {
    return R::fail("Yahoo quote返回非法OHLC");
  }
  double volume = number(meta, "regularMarketVolume").value_or(0.0);
  // A negative volume is treated as missing and does not cost the quote.
  if (volume < 0) volume = 0;

  StockQuote q;
  q.market = "us";
  q.code = requested.code;
  // As with previousClose, presence decides: a longName of null hides shortName, and the name
  // falls back to the code.
  const nlohmann::json* name = member(meta, "longName") ? member(meta, "longName") : member(meta, "shortName");
  if (name && name->is_string() && !text::trim_unicode_whitespace(name->get_ref<const std::string&>()).empty()) {
    q.name = name->get<std::string>();
  } else {
    q.name = requested.code;
  }
  q.price = *price;
  q.prev_close = *prev_close;
  q.open = open;
  q.high = high;
  q.low = low;
  q.volume = volume;
  // No traded amount is read from meta, so 0 stands for not available.
  q.amount = 0;
  const nlohmann::json* time = member(meta, "regularMarketTime");
  if (time && time->is_number_integer()) {
    // Each integer kind is read in its own type to keep large unsigned values intact; times of 0
    // or below are left out.
    if (time->is_number_unsigned()) {
      if (const auto v = time->get<std::uint64_t>(); v > 0) q.quote_time = std::to_string(v);
    } else if (const auto v = time->get<std::int64_t>(); v > 0) {
      q.quote_time = std::to_string(v);
    }
  }
  q.change_percent = computed_change_percent(*price, *prev_close);
  q.change_amount = computed_change_amount(*price, *prev_close);
  q.source = "yahoo-native";
  return R::ok(std::move(q));
}


QuoteList fetch_yahoo_quotes(market::MarketState& state, const std::vector<market::QuoteCode>& requested) {
  // The whole list is checked first, so a mixed list fails without a single request going out.
  for (const auto& code : requested) {
    if (code.exchange != market::Exchange::Us) return QuoteList::fail("Yahoo行情仅支持美股");
  }
  if (requested.empty()) return QuoteList::ok({});
  std::string base;
  std::string referer;
  try {
    base = setting_url(state.settings, kYahooChartBase);
    referer = setting_url(state.settings, kYahooWebOrigin);
  } catch (const std::exception& e) {
    return QuoteList::fail(std::string("Yahoo行情地址无效: ") + e.what());
  }
  // The base is a checked http(s) URL without a query, so a path segment can
  // always be appended.
  std::vector<StockQuote> quotes;
  std::vector<std::string> failures;
  for (const auto& code : requested) {
    auto symbol = market::symbol_for(code.asset, market::MarketSource::Yahoo, market::SymbolPurpose::Quote);
    // Unlike a failed download, this ends the fetch and throws away quotes already collected.
    if (!symbol) return QuoteList::fail(symbol.error());
    const std::string url = market::build_url(base, "/v8/finance/chart/" + market::url_encode(symbol.value()),
                                              {{"range", "5d"}, {"interval", "1d"}});
    auto reply = fetch_quote_json(state.quote_client, url, referer, "Yahoo");
    if (!reply) {
      // The error is kept under its symbol and the loop goes on with the next security.
      failures.push_back(symbol.value() + ": " + reply.error());
      continue;
    }
    auto q = parse_yahoo_quote(reply.value(), symbol.value(), code);
    if (!q) {
      failures.push_back(symbol.value() + ": " + q.error());
      continue;
    }
    quotes.push_back(std::move(q).value());
  }
  // The collected errors are reported only when there is no quote at all, joined as "A: reason; B:
  // reason". With at least one quote they are dropped, and missing securities show only by their
  // absence.
  if (quotes.empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return QuoteList::fail("Yahoo行情失败: " + joined);
  }
  return QuoteList::ok(std::move(quotes));
}

}  // namespace quotes
