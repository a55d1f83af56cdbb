/*
 * Fetches quotes for a list of codes from one named provider or through a chain of them.
 * fetch_quotes_for_requested checks the source name, runs the matching road, then orders and logs
 * the result. The "auto" road asks one provider after another for what is still missing, and the
 * "tdx" road fills its gaps from Sina. Both work out the gaps with missing_codes, which matches
 * quotes to requests by market and code. Providers come in through QuoteProviders, so the chains
 * don't depend on the real sources.
 */
#include "quotes/quote_fetch.hpp"

#include <map>
#include <set>

#include <spdlog/spdlog.h>

#include "market_core/security_identity.hpp"
#include "text/text.hpp"
#include "market_core/state.hpp"
#include "quotes/quote_settings.hpp"
#include "quotes/quote_log.hpp"
#include "quotes/sources/eastmoney_quote.hpp"
#include "quotes/sources/sina_quote.hpp"
#include "quotes/sources/tdx_quote.hpp"
#include "quotes/sources/tencent_quote.hpp"
#include "quotes/sources/yahoo_quote.hpp"

namespace quotes {
namespace {

using Key = std::pair<std::string, std::string>;

// The exchange is part of the key because the same digits can name different securities on two
// exchanges. Its text must equal the quote's market field, or the quote counts as missing.
Key key_of(const market::QuoteCode& code) { return {std::string(to_string(code.exchange)), code.code}; }

void append(std::vector<StockQuote>& to, std::vector<StockQuote> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Makes the name tolerant of case and outer blanks: " Sina " becomes "sina".
std::string normalize_source(const std::string& source) { return text::ascii_lower(text::trim_unicode_whitespace(source)); }

bool is_known_source(const std::string& s) {
  return s == "auto" || s == "eastmoney" || s == "tencent" || s == "sina" || s == "yahoo" || s == "tdx";
}

bool has_symbol(const market::QuoteCode& code, market::MarketSource source) {
  return market::symbol_for(code.asset, source, market::SymbolPurpose::Quote).has_value();
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<StockQuote> order_quotes(const std::vector<market::QuoteCode>& requested, std::vector<StockQuote> quotes) {
  std::map<Key, StockQuote*> first;
  // The map points into the by-value `quotes`, which therefore must not grow or shrink while the
  // map is in use. try_emplace keeps the first quote of a key, so an earlier provider wins over a
  // later one.
  for (auto& q : quotes) first.try_emplace(Key{q.market, q.code}, &q);
  std::vector<StockQuote> ordered;
  ordered.reserve(requested.size());
  for (const auto& code : requested) {
    const auto it = first.find(key_of(code));
    if (it == first.end() || it->second == nullptr) continue;
    ordered.push_back(std::move(*it->second));
    it->second = nullptr;  // a request repeated in the list takes the quote once
  }
  return ordered;
}

std::vector<market::QuoteCode> missing_codes(const std::vector<market::QuoteCode>& requested, const std::vector<StockQuote>& quotes) {
  std::set<Key> answered;
  for (const auto& q : quotes) answered.emplace(q.market, q.code);
  std::vector<market::QuoteCode> missing;
  // A code repeated in the request is listed as missing each time it occurs.
  for (const auto& code : requested) {
    if (!answered.contains(key_of(code))) missing.push_back(code);
  }
  return missing;
}

// Asks Eastmoney for everything, Tencent for the gaps it has a symbol for, Yahoo for US gaps and
// Sina for A-share gaps. With one US and two A-share codes, if Eastmoney answers one A-share and
// Tencent nothing, Yahoo gets the US code and Sina the other A-share code.
FetchResult fetch_auto_quotes(market::MarketState& state, const std::vector<market::QuoteCode>& requested,
                              const QuoteProviders& providers) {
  std::vector<StockQuote> gathered;
  std::vector<std::string> errors;
  bool fallback = false;

  // A failure is noted instead of returned, so that the next provider still gets its turn.
  auto ask = [&](const QuoteProviders::Fetch& fetch, const char* label, const std::vector<market::QuoteCode>& codes) {
    auto result = fetch(state, codes);
    if (result) {
      append(gathered, std::move(result).value());
    } else {
      errors.push_back(std::string(label) + ": " + result.error());
    }
  };

  {
    auto result = providers.eastmoney(state, requested);
    if (result) {
      append(gathered, std::move(result).value());
    } else {
      errors.push_back("东财: " + result.error());
      fallback = true;
    }
  }

  auto missing = missing_codes(requested, gathered);
  if (!missing.empty()) {
    // Set even when Tencent has no symbol for any gap: the flag says that Eastmoney did not answer
    // everything, not that another source delivered.
    fallback = true;
    std::vector<market::QuoteCode> tencent;
    for (const auto& c : missing) {
      if (has_symbol(c, market::MarketSource::Tencent)) tencent.push_back(c);
    }
    if (!tencent.empty()) ask(providers.tencent, "腾讯", tencent);
  }

  // Worked out again after each step, so that a code Tencent has just answered isn't asked for
  // twice.
  missing = missing_codes(requested, gathered);
  std::vector<market::QuoteCode> us;
  for (const auto& c : missing) {
    if (c.exchange == market::Exchange::Us) us.push_back(c);
  }
  if (!us.empty()) {
    fallback = true;
    ask(providers.yahoo, "Yahoo", us);
  }

  missing = missing_codes(requested, gathered);
  std::vector<market::QuoteCode> ashare;
  for (const auto& c : missing) {
    if (is_ashare_exchange(c.exchange) && has_symbol(c, market::MarketSource::Sina)) ashare.push_back(c);
  }
  if (!ashare.empty()) {
    fallback = true;
    ask(providers.sina, "新浪", ashare);
  }

  // One quote is enough for success, and the noted errors are then dropped. The list of errors can
  // be empty here, when the providers asked all succeeded without returning a quote.
  if (gathered.empty()) {
    return FetchResult::fail("自动行情获取失败: " +
                             (errors.empty() ? std::string("所有行情源均未返回请求证券") : join(errors, "; ")));
  }
  return FetchResult::ok(FetchOutcome{std::move(gathered), fallback});
}

// Sina takes the whole batch when TDX fails, times out or returns nothing, and only the gaps when
// TDX answers in part.
FetchResult fetch_tdx_with_sina_fallback(market::MarketState& state, const std::vector<market::QuoteCode>& requested,
                                         const QuoteProviders& providers) {
  const auto log = quote_logger();
  std::vector<market::QuoteCode> tdx_codes;
  for (const auto& c : requested) {
    // Only Shanghai and Shenzhen codes go to TDX, and only if the exchange inferred from the
    // digits alone is the one requested. Other codes remain in `requested` and reach Sina as gaps.
    if ((c.exchange == market::Exchange::Sh || c.exchange == market::Exchange::Sz) && market::infer_exchange(c.code) == c.exchange) {
      tdx_codes.push_back(c);
    }
  }

  std::optional<std::string> tdx_error;
  std::vector<StockQuote> tdx_quotes;
  // With no suitable code TDX is not called. Setting the error sends the batch down the same path
  // as a real failure.
  if (tdx_codes.empty()) {
    tdx_error = "TDX暂不支持本批代码";
  } else {
    const auto deadline = std::chrono::steady_clock::now() + providers.tdx_limit;
    auto result = providers.tdx(state, tdx_codes, deadline);
    // Two layers are unpacked: an empty optional means the deadline passed, an inner failure means
    // TDX answered with an error.
    if (!result) {
      tdx_error = "TDX行情请求超过" + std::to_string(providers.tdx_limit.count()) + "ms";
    } else if (!*result) {
      tdx_error = result->error();
    } else {
      tdx_quotes = std::move(*result).value();
    }
  }

  if (tdx_error) {
    log->warn("TDX quote fetch failed source=tdx fallback=sina error={}", *tdx_error);
    // The full request is sent, not tdx_codes, so that the codes held back from TDX are covered
    // too.
    auto sina = providers.sina(state, requested);
    if (!sina) return FetchResult::fail("TDX行情失败: " + *tdx_error + "; 新浪回退失败: " + sina.error());
    return FetchResult::ok(FetchOutcome{std::move(sina).value(), true});
  }
  if (tdx_quotes.empty()) {
    log->warn("TDX returned empty quotes source=tdx fallback=sina");
    auto sina = providers.sina(state, requested);
    if (!sina) return FetchResult::fail(sina.error());
    return FetchResult::ok(FetchOutcome{std::move(sina).value(), true});
  }
  // Compared with the full request: of three codes with one held back, two TDX quotes still leave
  // one for Sina.
  const auto missing = missing_codes(requested, tdx_quotes);
  if (missing.empty()) return FetchResult::ok(FetchOutcome{std::move(tdx_quotes), false});
  log->warn("TDX returned incomplete batch source=tdx missing_count={} fallback=sina", missing.size());
  auto sina = providers.sina(state, missing);
  if (sina) {
    append(tdx_quotes, std::move(sina).value());
  } else {
    // The TDX quotes are kept when this second request fails. The caller gets a shorter list with
    // fallback set, not an error.
    log->warn("Sina fallback for TDX missing codes failed source=sina fallback=false error={}", sina.error());
  }
  return FetchResult::ok(FetchOutcome{std::move(tdx_quotes), true});
}

base::Result<std::vector<StockQuote>> fetch_quotes_for_requested(market::MarketState& state,
                                                                   const std::vector<market::QuoteCode>& requested,
                                                                   const std::optional<std::string>& source,
                                                                   std::size_t input_count,
                                                                   const QuoteProviders& providers) {
  using R = base::Result<std::vector<StockQuote>>;
  const std::string name = source ? normalize_source(*source) : std::string("auto");
  if (!is_known_source(name)) return R::fail("不支持的行情源: " + name);

  const auto started = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
        .count();
  };

  // Starts as an empty success, so an empty request asks no provider and still ends in the normal
  // log line and an empty list.
  FetchResult outcome = FetchResult::ok(FetchOutcome{});
  if (!requested.empty()) {
    // A provider chosen by name is asked alone; its failure is final and its gaps stay unfilled.
    auto named = [&](const QuoteProviders::Fetch& fetch) {
      auto result = fetch(state, requested);
      if (!result) return FetchResult::fail(result.error());
      return FetchResult::ok(FetchOutcome{std::move(result).value(), false});
    };
    if (name == "eastmoney") {
      outcome = named(providers.eastmoney);
    } else if (name == "tencent") {
      outcome = named(providers.tencent);
    } else if (name == "sina") {
      outcome = named(providers.sina);
    } else if (name == "yahoo") {
      outcome = named(providers.yahoo);
    } else if (name == "auto") {
      outcome = fetch_auto_quotes(state, requested, providers);
    } else {
      // Only "tdx" can arrive here, because is_known_source has refused other names. A name added
      // there needs its own branch above, or it would be fetched from TDX.
      outcome = fetch_tdx_with_sina_fallback(state, requested, providers);
    }
  }

  const auto log = quote_logger();
  if (!outcome) {
    // A failed outcome carries no flag, so the logged value tells whether this source has a
    // fallback chain.
    log->warn("quote fetch failed source={} input_count={} request_count={} elapsed_ms={} fallback={} error={}",
              name, input_count, requested.size(), elapsed_ms(), name == "tdx" || name == "auto",
              outcome.error());
    return R::fail(outcome.error());
  }
  // Must be read before the next line moves the outcome away.
  const bool fallback = outcome.value().fallback;
  auto ordered = order_quotes(requested, std::move(outcome).value().quotes);
  log->info("quote fetch completed source={} input_count={} request_count={} result_count={} elapsed_ms={} "
            "fallback={}",
            name, input_count, requested.size(), ordered.size(), elapsed_ms(), fallback);
  return R::ok(std::move(ordered));
}


QuoteProviders QuoteProviders::real() {
  QuoteProviders p;
  p.eastmoney = fetch_eastmoney_quotes;
  p.tencent = fetch_tencent_quotes;
  p.sina = fetch_sina_quotes;
  p.yahoo = fetch_yahoo_quotes;
  p.tdx = [](market::MarketState& state, const std::vector<market::QuoteCode>& codes,
             std::chrono::steady_clock::time_point deadline) {
    // The server setting is read on each call, so the address comes from the state passed in and
    // not from the time the providers were built.
    return fetch_tdx_quotes(codes, state.settings.get(kTdxServer.key, kTdxServer.fallback), deadline);
  };
  return p;
}

}  // namespace quotes
