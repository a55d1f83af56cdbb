/*
 * Builds each provider's request address, sends it through the KlineHttp it is given and works
 * down a chain of sources until one yields bars. The per-source functions share one path: derive
 * the provider's symbol, read the base address and referer from the settings, request, parse. An
 * error at any of these steps comes back as a failed KlineBars, which lets
 * fetch_kline_for_requested try the next source and join the messages if none succeeds. Between
 * calls only the logger is kept.
 */
#include "quotes/kline/kline_fetch.hpp"

#include "market_core/named_logger.hpp"

#include <chrono>

#include <spdlog/spdlog.h>

#include "market_core/form_url.hpp"
#include "market_core/http_client.hpp"
#include "market_core/security_identity.hpp"
#include "quotes/kline/kline_parsers.hpp"
#include "quotes/kline/kline_settings.hpp"

namespace quotes {
namespace {

using Clock = std::chrono::steady_clock;

// The default serves Day. Minute does not get this far, because eastmoney_kline_url returns its
// own address for it first.
const char* eastmoney_klt(KlinePeriod period) {
  switch (period) {
    case KlinePeriod::Week: return "102";
    case KlinePeriod::Month: return "103";
    default: return "101";
  }
}

// The default serves Day. The chain reaches Yahoo only for US securities and has refused Minute
// for those beforehand.
const char* yahoo_interval(KlinePeriod period) {
  switch (period) {
    case KlinePeriod::Week: return "1wk";
    case KlinePeriod::Month: return "1mo";
    default: return "1d";
  }
}

// A setting URL, or the message naming why it cannot be used.
base::Result<std::string> setting_base(const market::MarketState& state, const SettingKey& key) {
  // An exception from setting_url is turned into a failed result here. If it escaped, one source's
  // unusable address would end the whole chain instead of passing on to the next source.
  try {
    return base::Result<std::string>::ok(setting_url(state.settings, key));
  } catch (const std::exception& e) {
    return base::Result<std::string>::fail(e.what());
  }
}

// Symbol, base address and referer are all settled before the request, so a failure in one of them
// sends nothing. The same secid goes into the address and into the parser, which compares it with
// the reply for some markets.
KlineBars fetch_eastmoney_kline(market::MarketState& state, const market::QuoteCode& code, KlinePeriod period,
                                const KlineHttp& http) {
  const auto secid = market::symbol_for(code.asset, market::MarketSource::Eastmoney, market::SymbolPurpose::Kline);
  if (!secid) return KlineBars::fail(secid.error());
  const auto base = setting_base(state, kEastmoneyHistoryBase);
  if (!base) return KlineBars::fail("东财K线地址无效: " + base.error());
  const auto referer = setting_base(state, kEastmoneyWebOrigin);
  if (!referer) return KlineBars::fail("东财K线地址无效: " + referer.error());
  auto reply = http(eastmoney_kline_url(*base, *secid, period, code.exchange), *referer, "东财");
  if (!reply) return KlineBars::fail(reply.error());
  auto bars = parse_eastmoney_rows(*reply, period == KlinePeriod::Minute ? "trends" : "klines", code.asset, *secid);
  if (!bars) return bars;
  // Normalising is idempotent: bars that have already been through it in the parser come out the
  // same.
  return KlineBars::ok(normalize_kline_bars(std::move(bars).value()));
}

KlineBars fetch_tencent_kline(market::MarketState& state, const market::QuoteCode& code, KlinePeriod period,
                              const KlineHttp& http) {
  const auto symbol = market::symbol_for(code.asset, market::MarketSource::Tencent, market::SymbolPurpose::Kline);
  if (!symbol) return KlineBars::fail(symbol.error());
  const auto base = setting_base(state, kTencentKlineBase);
  if (!base) return KlineBars::fail("腾讯K线地址无效: " + base.error());
  const auto referer = setting_base(state, kTencentWebOrigin);
  if (!referer) return KlineBars::fail("腾讯K线地址无效: " + referer.error());
  auto reply = http(tencent_kline_url(*base, *symbol, period), *referer, "腾讯");
  if (!reply) return KlineBars::fail(reply.error());
  // Minute replies are shaped differently from the other periods: text rows with running totals
  // instead of arrays with one bar each. This choice has to match the endpoint tencent_kline_url
  // picks for the same period.
  auto bars = period == KlinePeriod::Minute ? parse_tencent_minute(*reply, *symbol, code.asset)
                                            : parse_tencent_period(*reply, *symbol, period, code.asset);
  if (!bars) return bars;
  return KlineBars::ok(normalize_kline_bars(std::move(bars).value()));
}

KlineBars fetch_yahoo_kline(market::MarketState& state, const market::QuoteCode& code, KlinePeriod period,
                            const KlineHttp& http) {
  const auto symbol = market::symbol_for(code.asset, market::MarketSource::Yahoo, market::SymbolPurpose::Kline);
  if (!symbol) return KlineBars::fail(symbol.error());
  const auto base = setting_base(state, kYahooChartBase);
  if (!base) return KlineBars::fail("Yahoo K线地址无效: " + base.error());
  // The symbol becomes part of the path, and a path ends where a query or fragment begins, so a
  // base already holding "?" or "#" has no place for it.
  if (base->find_first_of("?#") != std::string::npos) return KlineBars::fail("Yahoo K线地址无法追加symbol");
  const auto referer = setting_base(state, kYahooWebOrigin);
  if (!referer) return KlineBars::fail("Yahoo K线地址无效: " + referer.error());
  auto reply = http(yahoo_kline_url(*base, *symbol, period), *referer, "Yahoo");
  if (!reply) return KlineBars::fail(reply.error());
  return parse_yahoo_kline(*reply, *symbol);
}

}  // namespace

// The returned function holds a reference to state, not a copy, so it must not be called after
// state is gone.
KlineHttp quote_client_kline_http(market::MarketState& state) {
  return [&state](const std::string& url, const std::string& referer, const std::string& label) {
    return fetch_kline_json(state.quote_client, url, referer, label);
  };
}

// Minute has an endpoint of its own and returns early, without the klt, fqt, end and lmt
// parameters. Only the other periods depend on the exchange.
std::string eastmoney_kline_url(std::string_view base, std::string_view secid, KlinePeriod period,
                                market::Exchange exchange) {
  std::string url(base);
  if (period == KlinePeriod::Minute) {
    url += "/api/qt/stock/trends2/get?secid=";
    url += secid;
    url += "&fields1=f1,f2,f3,f4,f5,f6,f7,f8,f9,f10,f11,f12,f13&fields2=f51,f52,f53,f54,f55,f56,f57,f58&ndays=1&iscr=0";
    return url;
  }
  url += "/api/qt/stock/kline/get?secid=";
  url += secid;
  url += "&klt=";
  url += eastmoney_klt(period);
  url += is_ashare_exchange(exchange) ? "&fqt=1" : "&fqt=0";
  url += "&fields1=f1,f2,f3,f4,f5,f6&fields2=f51,f52,f53,f54,f55,f56,f57,f58&end=20500101&lmt=500";
  return url;
}

std::string tencent_kline_url(std::string_view base, std::string_view symbol, KlinePeriod period) {
  std::string url(base);
  if (period == KlinePeriod::Minute) {
    url += "/appstock/app/minute/query?code=";
    url += symbol;
    return url;
  }
  url += "/appstock/app/fqkline/get?param=";
  url += symbol;
  url += ",";
  // The name is part of the request here, and parse_tencent_period uses the same name as the key
  // of the rows it looks for. Changing kline_period_name therefore changes both. For symbol S and
  // Day the parameter reads "S,day,,,500,qfq".
  url += kline_period_name(period);
  url += ",,,500,qfq";
  return url;
}

// The symbol is encoded because it forms a path segment, where a character such as "/" or "?"
// would otherwise change the address.
std::string yahoo_kline_url(std::string_view base, std::string_view symbol, KlinePeriod period) {
  return market::build_form_url(base, "/v8/finance/chart/" + market::url_encode(symbol),
                                {{"range", "10y"}, {"interval", yahoo_interval(period)}, {"events", "div,splits"}});
}

KlineBars fetch_kline_for_requested(market::MarketState& state, const market::QuoteCode& code, KlinePeriod period,
                                    std::string_view period_text, const KlineHttp& http) {
  // Refused before the first source is tried, so this combination sends no request at all.
  if (period == KlinePeriod::Minute && code.exchange == market::Exchange::Us) {
    return KlineBars::fail("美股分时K线暂不支持，仅支持day/week/month");
  }
  const auto started = Clock::now();
  const auto log = kline_logger();
  const std::string_view market_text = to_string(code.exchange);
  // The clock starts before the first source, so after a fallback elapsed_ms includes the time
  // spent on the failed one. The captures are references to locals, so the lambda must stay within
  // this call.
  auto completed = [&](const char* source, std::size_t count, bool fallback) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    log->info("kline fetch completed source={} code={} market={} period={} result_count={} elapsed_ms={} fallback={}",
              source, code.code, market_text, period_text, count, ms, fallback);
  };

  auto eastmoney = fetch_eastmoney_kline(state, code, period, http);
  if (eastmoney) {
    completed("eastmoney", eastmoney->size(), false);
    return eastmoney;
  }
  // A failure here is only a warning, since Tencent may still answer. The error stays in eastmoney
  // and is used again in the joined message below.
  log->warn("primary kline source failed source=eastmoney fallback=tencent code={} market={} period={} error={}",
            code.code, market_text, period_text, eastmoney.error());

  auto tencent = fetch_tencent_kline(state, code, period, http);
  if (tencent) {
    completed("tencent", tencent->size(), true);
    return tencent;
  }
  std::string joined = "东财K线失败: " + eastmoney.error() + "; 腾讯回退失败: " + tencent.error();
  // Securities outside the US have no third source, so their chain ends with both messages. For US
  // ones the joined text is kept and extended if Yahoo fails as well.
  if (code.exchange != market::Exchange::Us) return KlineBars::fail(joined);

  auto yahoo = fetch_yahoo_kline(state, code, period, http);
  if (yahoo) return yahoo;
  return KlineBars::fail(joined + "; Yahoo回退失败: " + yahoo.error());
}

std::shared_ptr<spdlog::logger> kline_logger() {
  // A function-local static is initialised once, on the first call and safely across threads.
  // Later calls share the same logger.
  static const auto logger = market::named_logger("market::kline");
  return logger;
}

}  // namespace quotes
