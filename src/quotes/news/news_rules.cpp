/*
 * Turns request texts into a checked time window, then filters the service's list against it. The
 * window keeps both bounds as China-time midnights in milliseconds, so range, middle and distance
 * are plain integer arithmetic. A wrong argument or a reply without a list fails the whole call,
 * while an unreadable entry is only left out. Selection sorts before it removes duplicates, so the
 * copy nearest the middle is the one kept.
 */
#include "quotes/news/news_rules.hpp"

#include <algorithm>
#include <unordered_set>

#include "quotes/china_time.hpp"
#include "text/text.hpp"

namespace quotes {
namespace {

using json = nlohmann::json;

constexpr std::int64_t kDayMs = 86'400'000;

bool six_ascii_digits(std::string_view s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A missing or non-string value gives nothing, but a blank string gives an empty text. read_item
// relies on that difference when it chooses between the two title keys.
std::optional<std::string> trimmed_string(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return std::string(text::trim_unicode_whitespace(it->get_ref<const std::string&>()));
}

// An entry needs a non-empty id, a non-empty title and a readable date. The category is optional
// and stays empty when it can't be read.
std::optional<StockNewsItem> read_item(const json& element) {
  if (!element.is_object()) return std::nullopt;
  StockNewsItem item;
  auto id = trimmed_string(element, "art_code");
  if (!id || id->empty()) return std::nullopt;
  item.id = std::move(*id);
  // An empty "title_ch" is not replaced by "title".
  auto title = trimmed_string(element, "title_ch");
  if (!title) title = trimmed_string(element, "title");
  if (!title || title->empty()) return std::nullopt;
  item.title = std::move(*title);
  const auto date = element.find("notice_date");
  if (date == element.end() || !date->is_string()) return std::nullopt;
  const auto published = parse_china_timestamp(date->get_ref<const std::string&>());
  if (!published) return std::nullopt;
  item.published_at = *published;
  const auto columns = element.find("columns");
  // The emptiness test must come before the index, since reading past the end of a const json
  // array is undefined.
  if (columns != element.end() && columns->is_array() && !columns->empty() && (*columns)[0].is_object()) {
    if (auto name = trimmed_string((*columns)[0], "column_name")) item.category = std::move(*name);
  }
  return item;
}

}  // namespace

std::optional<std::int64_t> news_date_midnight(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  // Fixes the shape only: dashes at positions 4 and 7, digits elsewhere. "2024-1-05" has already
  // failed on its length of 9.
  for (std::size_t i = 0; i < 10; ++i) {
    const char c = text[i];
    const bool ok = (i == 4 || i == 7) ? c == '-' : (c >= '0' && c <= '9');
    if (!ok) return std::nullopt;
  }
  return parse_china_timestamp(text);
}

base::Result<NewsWindow> check_news_request(std::string_view code, std::string_view start_date,
                                       std::string_view end_date) {
  using Result = base::Result<NewsWindow>;
  NewsWindow window;
  window.code = std::string(text::trim_unicode_whitespace(code));
  if (!six_ascii_digits(window.code)) return Result::fail("无效的股票代码: " + window.code);
  const auto start = news_date_midnight(start_date);
  if (!start) return Result::fail("无效的资讯日期: " + std::string(start_date));
  const auto end = news_date_midnight(end_date);
  if (!end) return Result::fail("无效的资讯日期: " + std::string(end_date));
  window.start = *start;
  window.end = *end;
  if (window.end < window.start) return Result::fail("资讯结束日期不能早于开始日期");
  // The limit applies to the distance between the two midnights: 1 January to 1 February is
  // exactly 31 days and passes, 2 February does not. Equal dates give a distance of 0 and pass
  // too.
  if (window.end - window.start > kMaxNewsWindowMs) return Result::fail("资讯日期范围不能超过31天");
  return Result::ok(std::move(window));
}

base::Result<std::vector<StockNewsItem>> select_stock_news(const json& reply, const NewsWindow& window) {
  using Result = base::Result<std::vector<StockNewsItem>>;
  const json* list = nullptr;
  if (reply.is_object()) {
    const auto data = reply.find("data");
    if (data != reply.end() && data->is_object()) {
      const auto l = data->find("list");
      if (l != data->end() && l->is_array()) list = &*l;
    }
  }
  // Only a missing or wrongly typed list fails. An empty array goes on and gives an empty result.
  if (!list) return Result::fail("东财资讯响应缺少公告列表");

  std::vector<StockNewsItem> items;
  // window.end is the midnight that opens the last day, so 86,399,999 ms are added to take in that
  // whole day.
  const std::int64_t last = window.end + kDayMs - 1;
  for (const auto& element : *list) {
    auto item = read_item(element);
    if (item && item->published_at >= window.start && item->published_at <= last) {
      items.push_back(std::move(*item));
    }
  }
  const std::int64_t middle = window.middle();
  auto distance = [middle](const StockNewsItem& i) {
    const std::int64_t d = i.published_at - middle;
    return d < 0 ? -d : d;
  };
  // Stable, so two announcements equally far from the middle keep the order the service gave them.
  std::stable_sort(items.begin(), items.end(),
                   [&](const StockNewsItem& a, const StockNewsItem& b) { return distance(a) < distance(b); });
  std::vector<StockNewsItem> chosen;
  std::unordered_set<std::string> seen;
  for (auto& item : items) {
    if (chosen.size() == kMaxNewsItems) break;
    // The set stores its own copy of the id before the item is moved out. A repeated id fails to
    // insert and does not use up one of the six places.
    if (seen.insert(item.id).second) chosen.push_back(std::move(item));
  }
  return Result::ok(std::move(chosen));
}

void to_json(nlohmann::ordered_json& j, const StockNewsItem& i) {
  j["id"] = i.id;
  j["title"] = i.title;
  j["publishedAt"] = i.published_at;
  j["source"] = i.source;
  j["category"] = i.category;
}

}  // namespace quotes
