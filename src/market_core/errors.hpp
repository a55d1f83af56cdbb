#pragma once
// The rejection of the market commands ("search_stocks",
// "fetch_financial_reports", "fetch_etf_fundamentals").
//
// On the wire: {"code": "..."} followed by "message" (the carried text) for
// every kind except SOURCE_EMPTY and SOURCE_RATE_LIMITED, which carry none.
// The text form ("source timeout: ...") is for logs and bundle warnings only.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace market {

enum class MarketErrorKind {
  SourceTimeout,
  SourceEmpty,
  SourceRateLimited,
  SourceSchemaChanged,
  SourceUnavailable,
  NetworkError,
};

struct MarketError {
  MarketErrorKind kind = MarketErrorKind::NetworkError;
  std::string text;  // empty for SourceEmpty and SourceRateLimited

  static MarketError source_timeout(std::string text) { return {MarketErrorKind::SourceTimeout, std::move(text)}; }
  static MarketError source_empty() { return {MarketErrorKind::SourceEmpty, {}}; }
  static MarketError source_rate_limited() { return {MarketErrorKind::SourceRateLimited, {}}; }
  static MarketError source_schema_changed(std::string text) { return {MarketErrorKind::SourceSchemaChanged, std::move(text)}; }
  static MarketError source_unavailable(std::string text) { return {MarketErrorKind::SourceUnavailable, std::move(text)}; }
  static MarketError network_error(std::string text) { return {MarketErrorKind::NetworkError, std::move(text)}; }

  bool operator==(const MarketError&) const = default;
};

// "SOURCE_TIMEOUT", "SOURCE_EMPTY", ...
std::string_view error_code(MarketErrorKind kind);
// True for the kinds that carry a message.
bool carries_message(MarketErrorKind kind);

void to_json(nlohmann::ordered_json& out, const MarketError& error);
// "source timeout: {text}", "source empty", "rate limited", "schema changed: {text}",
// "source unavailable: {text}", "network error: {text}".
std::string to_text(const MarketError& error);

}  // namespace market
