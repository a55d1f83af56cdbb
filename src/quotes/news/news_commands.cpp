/*
 * Answers a request for one stock's announcements in four steps: check the arguments, build the
 * address, fetch, select. A failure at one step becomes a rejection and the later steps do not
 * run. The checked window carries the trimmed code and the day bounds from the first step to the
 * last, while the two date texts go into the address as they were sent. The network step is passed
 * in as a function, and the form without it binds the state's quote client.
 */
#include "quotes/news/news_commands.hpp"

#include "market_core/named_logger.hpp"

#include <chrono>

#include <spdlog/spdlog.h>

#include "market_core/form_url.hpp"
#include "quotes/kline/kline_settings.hpp"
#include "quotes/news/news_rules.hpp"
#include "quotes/json_values.hpp"

namespace quotes {
namespace {

using framework::CommandOutcome;
using nlohmann::json;

}  // namespace

std::string stock_news_url(std::string_view base, std::string_view code, std::string_view start_date,
                           std::string_view end_date) {
  // Only page 1 with a size of 50 is requested, so the later selection chooses from that one page.
  return market::build_form_url(base, "/api/security/ann",
                                {{"sr", "-1"},
                                 {"page_size", "50"},
                                 {"page_index", "1"},
                                 {"ann_type", "A"},
                                 {"client_source", "web"},
                                 {"stock_list", std::string(code)},
                                 {"begin_time", std::string(start_date)},
                                 {"end_time", std::string(end_date)}});
}

CommandOutcome fetch_stock_news_command(market::MarketState& state, const json& args, const NewsHttp& http) {
  // The shell's argument reader has checked every key and type already.
  const std::string& start_date = args.at("startDate").get_ref<const std::string&>();
  const std::string& end_date = args.at("endDate").get_ref<const std::string&>();
  const auto window = check_news_request(args.at("code").get_ref<const std::string&>(), start_date, end_date);
  if (!window) return CommandOutcome::rejected(window.error());

  std::string url, referer;
  // setting_url throws for a setting that is not a base URL. Catching it here turns a bad setting
  // into a rejection before anything is sent.
  try {
    url = stock_news_url(setting_url(state.settings, kEastmoneyAnnouncementBase), window->code, start_date, end_date);
    referer = setting_url(state.settings, kEastmoneyWebOrigin);
  } catch (const std::exception& e) {
    return CommandOutcome::rejected(std::string("东财资讯地址无效: ") + e.what());
  }

  // The clock starts after the checks, so the logged time covers the request and the selection
  // only.
  const auto started = std::chrono::steady_clock::now();
  const auto reply = http(url, referer);
  if (!reply) return CommandOutcome::rejected(reply.error());
  const auto items = select_stock_news(*reply, *window);
  if (!items) return CommandOutcome::rejected(items.error());

  const auto log = stock_news_logger();
  if (log->should_log(spdlog::level::info)) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    log->info("historical stock news fetch completed source=eastmoney code={} start_date={} end_date={} "
              "result_count={} elapsed_ms={}",
              window->code, start_date, end_date, items->size(), ms);
  }
  return CommandOutcome::resolved(nlohmann::ordered_json(*items));
}

CommandOutcome fetch_stock_news_command(market::MarketState& state, const json& args) {
  // The lambda holds the state by reference, which is enough because it is called and dropped
  // before this function returns.
  return fetch_stock_news_command(state, args, [&state](const std::string& url, const std::string& referer) {
    return fetch_stock_news_json(state.quote_client, url, referer);
  });
}

std::shared_ptr<spdlog::logger> stock_news_logger() {
  static const auto logger = market::named_logger("market::stock_news");
  return logger;
}

}  // namespace quotes
