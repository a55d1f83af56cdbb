/*
 * Sends one GET and turns whatever comes back into parsed JSON or a typed error with a labelled
 * message. request_json runs request_json_once and, when the error kind looks passing, pauses and
 * runs it once more. Each run takes a permit, waits for its paced start, sends, and then sorts the
 * outcome. Permits and pacing live in the MarketState, so callers on different threads limit one
 * another.
 */
#include "financials/sources/request.hpp"

#include <thread>

#include "framework/json_depth.hpp"
#include "market_core/http_client.hpp"
#include "financials/sources/financial_settings.hpp"
#include "financials/sources/readers.hpp"
#include "market_core/state.hpp"
#include "text/utf8.hpp"

namespace market::financials {
namespace {

using json = nlohmann::json;

std::string text(std::string_view label, std::string_view rest) {
  std::string out(label);
  out += rest;
  return out;
}

// Holds one low-frequency permit for the scope of one attempt.
class PermitHold {
 public:
  explicit PermitHold(MarketState& state) : state_(state) { state_.low_frequency_permits.acquire(); }
  ~PermitHold() { state_.low_frequency_permits.release(); }
  // A copy would release the same permit a second time on destruction.
  PermitHold(const PermitHold&) = delete;
  PermitHold& operator=(const PermitHold&) = delete;

 private:
  MarketState& state_;
};

// Starts 160 ms (and the guard) after the previous low-frequency start;
// later requests start after this one, in turn.
void pace(MarketState& state) {
  // The gap asked for is 160 + 5 = 165 ms.
  pace_request_start(state, kRequestSpacing + kSpacingGuard,
                     [](MonotonicClock::duration rest) { std::this_thread::sleep_for(rest); });
}

// An HTTP status error or an oversized body counts as SourceUnavailable and is tried again. A body
// that does not parse is a schema change and is not.
bool worth_a_second_attempt(MarketErrorKind kind) {
  return kind == MarketErrorKind::SourceTimeout || kind == MarketErrorKind::SourceRateLimited ||
         kind == MarketErrorKind::SourceUnavailable || kind == MarketErrorKind::NetworkError;
}

// "{label}财报 HTTP 503 Service Unavailable".
std::string status_message(std::string_view label, long status, std::string_view reason) {
  std::string out = text(label, "财报 HTTP ") + std::to_string(status);
  // The server's own reason wins and is made valid UTF-8 first. With no reason and no standard
  // phrase the message ends at the number.
  if (!reason.empty()) {
    out += ' ';
    out += text::valid_utf8(reason);
  } else if (const char* standard = standard_reason_phrase(status)) {
    out += ' ';
    out += standard;
  }
  return out;
}

// One attempt, permit and pacing included.
Fetched<json> request_json_once(MarketState& state, const std::string& url, std::string_view label,
                                std::chrono::seconds attempt_timeout) {
  using R = Fetched<json>;
  // The permit comes before pacing: waiting for one afterwards would let the real start drift from
  // the paced one. It is released on every way out, exceptions included.
  PermitHold permit(state);
  pace(state);

  HttpRequest request;
  request.url = url;
  const auto& referer = label == kSinaLabel ? kSinaFinanceReferer : kEastmoneyDataReferer;
  request.headers = {{"Referer", state.settings.get(referer.key, referer.fallback)}};
  request.timeout = attempt_timeout;
  request.body_cap = kBodyCap;
  const HttpResponse response = state.quote_client.get(request);

  switch (response.outcome) {
    case HttpOutcome::Send:
      if (response.timed_out) {
        return R::fail(MarketError::source_timeout(
            text(label, "财报请求超过 " + std::to_string(attempt_timeout.count()) + " 秒")));
      }
      return R::fail(MarketError::network_error(text(label, "财报请求失败: ") + text::valid_utf8(response.error)));
    case HttpOutcome::Status:
      if (response.status == 429) return R::fail(MarketError::source_rate_limited());
      return R::fail(MarketError::source_unavailable(status_message(label, response.status, response.reason)));
    case HttpOutcome::TooLarge:
      return R::fail(MarketError::source_unavailable(text(label, "财报响应超过 4MB")));
    case HttpOutcome::Read:
      return R::fail(MarketError::network_error(text(label, "响应读取失败: ") + text::valid_utf8(response.error)));
    case HttpOutcome::Ok:
      break;
  }
  // An Ok outcome still needs a 2xx status, so a 304, say, becomes an error and never reaches the
  // parser.
  if (response.status < 200 || response.status > 299) {
    return R::fail(MarketError::source_unavailable(status_message(label, response.status, response.reason)));
  }
  try {
    return R::ok(framework::parse_json(response.body));
  } catch (const json::exception& e) {
    // The parser quotes the bytes it stopped at, which need not be UTF-8.
    return R::fail(MarketError::source_schema_changed(text(label, "JSON 解析失败: ") + text::valid_utf8(e.what())));
  }
}

}  // namespace

Fetched<json> request_json(MarketState& state, const std::string& url, std::string_view label,
                           std::chrono::seconds attempt_timeout) {
  auto first = request_json_once(state, url, label, attempt_timeout);
  // The first permit is already released here, so the pause blocks nobody. The second attempt
  // queues and paces afresh, and its result stands, good or bad.
  if (first || !worth_a_second_attempt(first.error.kind)) return first;
  std::this_thread::sleep_for(kRetryPause);
  return request_json_once(state, url, label, attempt_timeout);
}

}  // namespace market::financials
