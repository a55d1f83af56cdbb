#pragma once
// The K-line chain: Eastmoney first, then Tencent, and for US securities
// finally Yahoo; each source tried once, no retry and no cache.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "market_core/state.hpp"
#include "market_core/security_identity.hpp"
#include "quotes/http.hpp"
#include "quotes/kline/kline_bars.hpp"

namespace spdlog {
class logger;
}

namespace quotes {

// One K-line request (url, referer, label); the default is fetch_kline_json
// on the state's quote client. Tests replace it to see what would be sent.
using KlineHttp = std::function<JsonFetch(const std::string& url, const std::string& referer,
                                          const std::string& label)>;

KlineHttp quote_client_kline_http(market::MarketState& state);

// Request addresses, exactly as sent.
std::string eastmoney_kline_url(std::string_view base, std::string_view secid, KlinePeriod period,
                                market::Exchange exchange);
std::string tencent_kline_url(std::string_view base, std::string_view symbol, KlinePeriod period);
std::string yahoo_kline_url(std::string_view base, std::string_view symbol, KlinePeriod period);

// `period_text` is the caller's text, used only in log events.
KlineBars fetch_kline_for_requested(market::MarketState& state, const market::QuoteCode& code, KlinePeriod period,
                                    std::string_view period_text, const KlineHttp& http);

// The `market::kline` log target.
std::shared_ptr<spdlog::logger> kline_logger();

}  // namespace quotes
