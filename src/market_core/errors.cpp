/*
 * Turns a MarketError into its wire code, its JSON object and its log text. to_json takes the code
 * from error_code and asks carries_message whether to add the text, while to_text has a switch of
 * its own, so a new kind must be entered in both switches and checked against carries_message.
 */
#include "market_core/errors.hpp"

namespace market {

std::string_view error_code(MarketErrorKind kind) {
  switch (kind) {
    case MarketErrorKind::SourceTimeout: return "SOURCE_TIMEOUT";
    case MarketErrorKind::SourceEmpty: return "SOURCE_EMPTY";
    case MarketErrorKind::SourceRateLimited: return "SOURCE_RATE_LIMITED";
    case MarketErrorKind::SourceSchemaChanged: return "SOURCE_SCHEMA_CHANGED";
    case MarketErrorKind::SourceUnavailable: return "SOURCE_UNAVAILABLE";
    case MarketErrorKind::NetworkError: return "NETWORK_ERROR";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn about a kind left out.
  return "NETWORK_ERROR";
}

bool carries_message(MarketErrorKind kind) {
  return kind != MarketErrorKind::SourceEmpty && kind != MarketErrorKind::SourceRateLimited;
}

void to_json(nlohmann::ordered_json& out, const MarketError& error) {
  out["code"] = error_code(error.kind);
  if (carries_message(error.kind)) out["message"] = error.text;
}

std::string to_text(const MarketError& error) {
  switch (error.kind) {
    case MarketErrorKind::SourceTimeout: return "source timeout: " + error.text;
    case MarketErrorKind::SourceEmpty: return "source empty";
    case MarketErrorKind::SourceRateLimited: return "rate limited";
    case MarketErrorKind::SourceSchemaChanged: return "schema changed: " + error.text;
    case MarketErrorKind::SourceUnavailable: return "source unavailable: " + error.text;
    case MarketErrorKind::NetworkError: return "network error: " + error.text;
  }
  return "network error: " + error.text;
}

}  // namespace market
