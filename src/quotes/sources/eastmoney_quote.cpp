/*
 * Builds one batch request for the requested securities and turns the JSON reply into StockQuote
 * records. The fetch half maps each request to an Eastmoney id, reads the addresses from the
 * settings and sends a single GET; the parse half maps the same requests to ids again and matches
 * the reply rows against them. Bad or foreign rows are skipped one by one, but a reply that yields
 * no quote at all is a failure.
 */
#include "quotes/sources/eastmoney_quote.hpp"

#include <unordered_map>

#include "market_core/security_identity.hpp"
#include "quotes/json_values.hpp"
#include "market_core/state.hpp"
#include "quotes/http.hpp"
#include "quotes/quote_settings.hpp"
#include "quotes/quote_text.hpp"

namespace quotes {

QuoteList parse_eastmoney_quotes(const nlohmann::json& reply, const std::vector<market::QuoteCode>& requested) {
  const nlohmann::json* diff = nullptr;
  if (reply.is_object()) {
    const auto data = reply.find("data");
    if (data != reply.end() && data->is_object()) {
      const auto d = data->find("diff");
      if (d != data->end()) diff = &*d;
    }
  }
  // An absent, non-array or empty diff ends in one shared failure, so the row loop below has at
  // least one element to look at.
  if (diff == nullptr || !diff->is_array() || diff->empty()) {
    return QuoteList::fail("东财行情响应data/diff为空");
  }

  // Later requests own an id they share with an earlier one.
  std::unordered_map<std::string, const market::QuoteCode*> by_id;
  // The map stores pointers into `requested`, which stays unchanged for the whole call. A request
  // without an id is left out here, whereas the fetch function fails the whole batch for it.
  for (const auto& code : requested) {
    auto id = market::symbol_for(code.asset, market::MarketSource::Eastmoney, market::SymbolPurpose::Quote);
    if (id) by_id[id.value()] = &code;
  }

  auto member = [](const nlohmann::json& row, const char* key) -> const nlohmann::json* {
    const auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
  };
  auto number = [&](const nlohmann::json& row, const char* key) -> std::optional<double> {
    const nlohmann::json* v = member(row, key);
    return v ? json_number(*v) : std::nullopt;
  };

  std::vector<StockQuote> quotes;
  for (const auto& row : *diff) {
    if (!row.is_object()) continue;
    const nlohmann::json* f13 = member(row, "f13");
    const nlohmann::json* f12 = member(row, "f12");
    if (!f13 || !f12) continue;
    const auto market_no = json_text(*f13);
    const auto code_text = json_text(*f12);
    if (!market_no || !code_text) continue;
    // Ids are joined as market number, dot, code: f13 of 1 and f12 of 600519 are looked up as
    // "1.600519". Rows nobody asked for drop out here.
    const auto found = by_id.find(*market_no + "." + *code_text);
    if (found == by_id.end()) continue;
    const market::QuoteCode& code = *found->second;

    const auto price = number(row, "f2");
    const auto prev_close = number(row, "f18");
    const auto open = number(row, "f17");
    const auto high = number(row, "f15");
    const auto low = number(row, "f16");
    if (!price || !prev_close || !open || !high || !low) continue;
    // Writing !(x > 0) instead of x <= 0 also rejects NaN. A price of 0 passes, but the previous
    // close must be positive because the change is divided by it.
    if (*price < 0 || *open < 0 || *high < 0 || *low < 0 || !(*prev_close > 0)) continue;
    // Missing volume or amount counts as 0 and keeps the row, while a negative one drops it.
    const double volume = number(row, "f5").value_or(0.0);
    const double amount = number(row, "f6").value_or(0.0);
    if (volume < 0 || amount < 0) continue;

    StockQuote q;
    q.market = std::string(to_string(code.exchange));
    q.code = code.code;
    const nlohmann::json* f124 = member(row, "f124");
    if (f124 && f124->is_number_integer()) {
      // Signed and unsigned integers are read through their own type, so a large unsigned value
      // cannot turn negative. Zero and negative times leave quote_time unset.
      if (f124->is_number_unsigned()) {
        const auto v = f124->get<std::uint64_t>();
        if (v > 0) q.quote_time = std::to_string(v);
      } else {
        const auto v = f124->get<std::int64_t>();
        if (v > 0) q.quote_time = std::to_string(v);
      }
    }
    const nlohmann::json* f14 = member(row, "f14");
    if (f14 && f14->is_string() && !text::trim_unicode_whitespace(f14->get_ref<const std::string&>()).empty()) {
      q.name = f14->get<std::string>();
    } else {
      q.name = code.code;
    }
    q.price = *price;
    q.prev_close = *prev_close;
    q.open = *open;
    q.high = *high;
    q.low = *low;
    // With a price of 0 both change fields keep their defaults, even if the row carries f3 and f4.
    // Otherwise the row's own figures win and the computed ones fill gaps: price 10.5 over a close
    // of 10 gives 5 percent and 0.5.
    if (*price > 0) {
      q.change_percent = number(row, "f3").value_or(computed_change_percent(*price, *prev_close));
      q.change_amount = number(row, "f4").value_or(computed_change_amount(*price, *prev_close));
    }
    const bool hands = code.asset.market != "hk" && code.asset.market != "us";
    // The flag tells normalize_volume that the count is in hands, which holds for assets outside
    // the hk and us markets.
    q.volume = market::normalize_volume(code.asset, hands, volume);
    q.amount = amount;
    q.turnover_rate = number(row, "f8");
    q.source = "eastmoney-native";
    quotes.push_back(std::move(q));
  }
  if (quotes.empty()) return QuoteList::fail("东财行情响应未包含匹配且有效的请求证券");
  return QuoteList::ok(std::move(quotes));
}


QuoteList fetch_eastmoney_quotes(market::MarketState& state, const std::vector<market::QuoteCode>& requested) {
  if (requested.empty()) return QuoteList::ok({});
  std::string secids;
  for (const auto& code : requested) {
    auto id = market::symbol_for(code.asset, market::MarketSource::Eastmoney, market::SymbolPurpose::Quote);
    // One security without an Eastmoney id fails the whole batch before anything is sent.
    if (!id) return QuoteList::fail(id.error());
    if (!secids.empty()) secids += ',';
    secids += id.value();
  }
  std::string base;
  std::string referer;
  // setting_url reports a bad setting by throwing; callers of this function get a failed result
  // instead.
  try {
    base = setting_url(state.settings, kEastmoneyQuoteBase);
    referer = setting_url(state.settings, kEastmoneyWebOrigin);
  } catch (const std::exception& e) {
    return QuoteList::fail(std::string("东财行情地址无效: ") + e.what());
  }
  const std::string url = market::build_url(base, "/api/qt/ulist.np/get",
                                            {{"fltt", "2"},
                                             {"invt", "2"},
                                             {"secids", secids},
                                             {"fields", "f2,f3,f4,f5,f6,f8,f12,f13,f14,f15,f16,f17,f18,f124"}});
  auto reply = fetch_quote_json(state.quote_client, url, referer, "东财");
  if (!reply) return QuoteList::fail(reply.error());
  return parse_eastmoney_quotes(reply.value(), requested);
}

}  // namespace quotes
