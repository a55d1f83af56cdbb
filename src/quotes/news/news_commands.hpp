#pragma once
// "fetch_stock_news": the announcements of one A-share stock published in a
// window of at most 31 days, nearest the window's middle first, at most six.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/command.hpp"
#include "market_core/state.hpp"
#include "quotes/http.hpp"

namespace spdlog {
class logger;
}

namespace quotes {

// One announcement request (url, referer); the default is
// fetch_stock_news_json on the state's quote client.
using NewsHttp = std::function<JsonFetch(const std::string& url, const std::string& referer)>;

// The request address for a checked code and the two date texts as sent.
std::string stock_news_url(std::string_view base, std::string_view code, std::string_view start_date,
                           std::string_view end_date);

framework::CommandOutcome fetch_stock_news_command(market::MarketState& state, const nlohmann::json& args);
framework::CommandOutcome fetch_stock_news_command(market::MarketState& state, const nlohmann::json& args,
                                                   const NewsHttp& http);

// The `market::stock_news` log target.
std::shared_ptr<spdlog::logger> stock_news_logger();

}  // namespace quotes
