#pragma once
// Company announcements of one A-share stock within a date window: argument
// checks, reading the service's list, and choosing what is returned.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quotes/kline/kline_bars.hpp"

namespace quotes {

struct StockNewsItem {
  std::string id;
  std::string title;
  std::int64_t published_at = 0;  // epoch milliseconds
  std::string source = "东方财富公告";
  std::string category;
};

struct NewsWindow {
  std::string code;        // trimmed
  std::int64_t start = 0;  // midnight of startDate, China time
  std::int64_t end = 0;    // midnight of endDate, China time
  std::int64_t middle() const { return start + (end - start) / 2; }
};

inline constexpr std::int64_t kMaxNewsWindowMs = 2'678'400'000;  // 31 days
inline constexpr std::size_t kMaxNewsItems = 6;

// Midnight (China time) of a YYYY-MM-DD date written in ASCII digits, or nothing.
std::optional<std::int64_t> news_date_midnight(std::string_view text);

// The checks that come before any request, in their order.
base::Result<NewsWindow> check_news_request(std::string_view code, std::string_view start_date,
                                       std::string_view end_date);

// Reads "data"."list" of the reply, keeps the announcements published on the
// window's days, nearest the middle first, each id once, at most six.
base::Result<std::vector<StockNewsItem>> select_stock_news(const nlohmann::json& reply, const NewsWindow& window);

void to_json(nlohmann::ordered_json& out, const StockNewsItem& item);

}  // namespace quotes
