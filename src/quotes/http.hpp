#pragma once
// Provider HTTP access of the quote engine: one GET per call, bounded by a
// whole-call limit, error statuses refused unread, text
// bodies decoded by their declared character set (GBK by default), every body
// capped at 2 MiB, provider text in messages made valid UTF-8, and every
// failure turned into one Chinese message that starts with the caller's label.
// The limit messages ("{label}行情请求超过1200ms") are how the page recognises
// a time-out, so their wording is part of the interface.
//
// Calls block the calling worker thread for at most their limit; make them
// from the task pool.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "market_core/http_client.hpp"
#include "base/result.hpp"

namespace quotes {

inline constexpr std::chrono::milliseconds kQuoteFetchLimit{1200};
inline constexpr std::chrono::milliseconds kStructuredFetchLimit{3000};
inline constexpr std::uint64_t kJsonBodyCap = 2'097'152;  // 2 MiB
inline constexpr std::uint64_t kTextBodyCap = 2'097'152;  // 2 MiB, as for JSON

using JsonFetch = base::Result<nlohmann::json>;
using TextFetch = base::Result<std::string>;

// Eastmoney and Yahoo quotes: messages "{label}行情...".
JsonFetch fetch_quote_json(const market::HttpClient& client, std::string_view url,
                           std::string_view referer, std::string_view label);
// Tencent and Sina quotes: decoded text, capped like JSON ("{label}行情响应体过大").
TextFetch fetch_quote_text(const market::HttpClient& client, std::string_view url,
                           std::string_view referer, std::string_view label);
// K-line sources: messages "{label}K线...".
JsonFetch fetch_kline_json(const market::HttpClient& client, std::string_view url,
                           std::string_view referer, std::string_view label);
// Announcements: messages "东财资讯..."; the referer is the Eastmoney web origin.
JsonFetch fetch_stock_news_json(const market::HttpClient& client, std::string_view url,
                                std::string_view referer);
// Dragon-tiger, fund flow, financial rows: 3000 ms, Accept application/json,
// messages "东财{label}..."; the referer is the Eastmoney web origin.
JsonFetch fetch_eastmoney_structured_json(const market::HttpClient& client, std::string_view url,
                                          std::string_view referer, std::string_view label);

// The shape shared by the five operations; exposed so that the message rules
// can be exercised with a shorter request time-out than the whole-call limit.
enum class FetchKind { QuoteJson, QuoteText, KlineJson, NewsJson, StructuredJson };

struct FetchTarget {
  FetchKind kind = FetchKind::QuoteJson;
  std::string url;
  std::string referer;
  std::string label;
  std::chrono::milliseconds limit = kQuoteFetchLimit;
  // The HTTP request's own time-out; the whole-call limit when zero.
  std::chrono::milliseconds request_timeout{0};
};

// The result of one call: the JSON value (JSON kinds) or the decoded text
// (QuoteText), or the failure message.
struct FetchReply {
  bool ok = false;
  std::string message;  // the failure
  nlohmann::json json;  // JSON kinds
  std::string text;     // QuoteText
};
FetchReply fetch(const market::HttpClient& client, const FetchTarget& fetch_target);

}  // namespace quotes
