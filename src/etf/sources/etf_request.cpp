/*
 * Sends source requests under limits kept in the shared MarketState and reduces every HTTP outcome
 * to a body or a MarketError. request_json and request_text are the outer layer: they call
 * request_with_retry, which runs request_once up to twice, and then check the body's format.
 * Fetches that share a state therefore wait for one another's permits and start times.
 */
#include "etf/sources/etf_request.hpp"

#include <thread>

#include "framework/json_depth.hpp"
#include "market_core/http_client.hpp"
#include "etf/sources/etf_text.hpp"
#include "text/utf8.hpp"

namespace market::etf {
namespace {

// Starts 120 ms after the previous low-frequency start; later requests
// start after this one, in turn.
void pace(const Requester& requester) {
  // The wait goes through Requester::pause, so a replaced sleep covers pacing as well as the retry
  // gap.
  pace_request_start(requester.state, kRequestSpacing,
                     [&requester](MonotonicClock::duration rest) { requester.pause(rest); });
}

// Gives the permit back on every way out of request_once, early returns and exceptions included.
// Copying is deleted because a second destructor would release a permit that was never acquired.
struct Permit {
  explicit Permit(MarketState& s) : state(s) { state.low_frequency_permits.acquire(); }
  ~Permit() { state.low_frequency_permits.release(); }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  MarketState& state;
};

MarketError too_large(const SourceRequest& request) {
  return MarketError::source_unavailable(request.label + "响应超过" + std::to_string(request.cap) + "字节");
}

}  // namespace

void Requester::pause(MonotonicClock::duration d) const {
  if (sleep) {
    sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

// With no phrase given, 503 becomes "503 Service Unavailable"; a number without a standard phrase
// stands alone.
std::string status_text(long status, std::string_view reason) {
  std::string text = std::to_string(status);
  // HTTP/2 replies carry no phrase, so the standard one stands in.
  if (!reason.empty()) {
    text += ' ';
    text += text::valid_utf8(reason);
  } else if (const char* standard = standard_reason_phrase(status)) {
    text += ' ';
    text += standard;
  }
  return text;
}

Fetched<std::string> request_once(const Requester& requester, const SourceRequest& request) {
  // Taken before pacing, so a start time is claimed only by a request that may already run. In the
  // other order, requests could use up their spacing while waiting for a permit and then start
  // together.
  Permit permit(requester.state);
  pace(requester);

  HttpRequest http;
  http.url = request.url;
  http.headers = {{"Referer", request.referer}};
  http.timeout = requester.attempt_timeout;
  http.body_cap = request.cap;
  HttpResponse response = requester.state.quote_client.get(http);

  switch (response.outcome) {
    case HttpOutcome::Send:
      if (response.timed_out) return MarketError::source_timeout(request.label + "请求超过4秒");
      return MarketError::network_error(request.label + "请求失败: " + text::valid_utf8(response.error));
    // Leaves the switch so that the status checks below choose the error, with 429 kept apart as
    // rate limiting.
    case HttpOutcome::Status:
      break;
    case HttpOutcome::TooLarge:
      return too_large(request);
    case HttpOutcome::Read:
      return MarketError::network_error(request.label + "响应读取失败: " + text::valid_utf8(response.error));
    case HttpOutcome::Ok:
      break;
  }
  if (response.status == 429) return MarketError::source_rate_limited();
  if (response.status < 200 || response.status > 299) {
    return MarketError::source_unavailable(request.label + " HTTP " + status_text(response.status, response.reason));
  }
  if (response.body.size() > request.cap) return too_large(request);
  return std::move(response.body);
}

Fetched<std::string> request_with_retry(const Requester& requester, const SourceRequest& request) {
  auto first = request_once(requester, request);
  if (std::holds_alternative<std::string>(first)) return first;
  // Every failure an attempt can give is worth one more try.
  requester.pause(kRetryGap);
  // The first permit was released when request_once returned. This second result is final, so if
  // both attempts fail the caller sees only the later error.
  return request_once(requester, request);
}

Fetched<nlohmann::json> request_json(const Requester& requester, SourceRequest request) {
  // Overwrites the caller's cap, on this function's own copy of the request.
  request.cap = kTextCap;
  auto body = request_with_retry(requester, request);
  if (auto* error = std::get_if<MarketError>(&body)) return *error;
  try {
    return framework::parse_json(std::get<std::string>(body));
  } catch (const nlohmann::json::exception& e) {
    return MarketError::source_schema_changed(request.label + " JSON解析失败: " + text::valid_utf8(e.what()));
  }
}

Fetched<std::string> request_text(const Requester& requester, SourceRequest request) {
  request.cap = kTextCap;
  auto body = request_with_retry(requester, request);
  if (auto* error = std::get_if<MarketError>(&body)) return *error;
  const std::string& text = std::get<std::string>(body);
  // Reports the offset of the first bad byte; the check comes after the retry, so a wrongly
  // encoded body is not fetched again.
  if (const auto bad = text::first_invalid_utf8(text)) {
    return MarketError::source_schema_changed(request.label + "非UTF-8响应: invalid utf-8 sequence at byte " +
                                              std::to_string(*bad));
  }
  return body;
}

}  // namespace market::etf
