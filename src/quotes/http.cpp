/*
 * Performs one blocking GET for a provider and turns the reply into parsed JSON, decoded text or a
 * failure message. The public wrappers differ only in the kind, label and limit they put into a
 * FetchTarget; fetch does the work, and the kind then selects headers, body handling and message
 * wording. A failed request is worded by failure_message, while a JSON parse error is worded in
 * fetch itself. Nothing is retried, and no state is kept between calls.
 */
#include "quotes/http.hpp"

#include "framework/json_depth.hpp"
#include "market_core/charset.hpp"

namespace quotes {
namespace {

bool is_json(FetchKind kind) { return kind != FetchKind::QuoteText; }

// The text every message of a call begins with.
std::string prefix_of(const FetchTarget& fetch_target) {
  // The news prefix ignores the label, and the structured one puts its fixed word before the label
  // instead of adding a suffix.
  switch (fetch_target.kind) {
    case FetchKind::QuoteJson:
    case FetchKind::QuoteText: return fetch_target.label + "行情";
    case FetchKind::KlineJson: return fetch_target.label + "K线";
    case FetchKind::NewsJson: return "东财资讯";
    case FetchKind::StructuredJson: return "东财" + fetch_target.label;
  }
  return fetch_target.label;
}

FetchReply failed(std::string message) {
  FetchReply out;
  out.message = std::move(message);
  return out;
}

// Chooses the wording from the kind and the outcome. The order of the tests matters, because a
// passed whole-call limit overrides everything else and is reported without the client's error
// text.
std::string failure_message(const FetchTarget& fetch_target, const market::HttpResponse& response,
                            bool whole_call_passed) {
  const std::string p = prefix_of(fetch_target);
  // The number comes from the target's own limit, so a structured call labelled B with 3000 ms
  // gives "东财B请求超过3000ms".
  const std::string over = p + "请求超过" + std::to_string(fetch_target.limit.count()) + "ms";
  if (whole_call_passed) return over;
  const std::string& error = response.error;
  switch (fetch_target.kind) {
    case FetchKind::QuoteJson:
      // This kind has no case for the client's own earlier time-out: in the send phase it reads as
      // a plain request failure, and while reading the body as a read failure.
      switch (response.outcome) {
        case market::HttpOutcome::TooLarge: return p + "响应体过大";
        case market::HttpOutcome::Read: return p + "响应读取失败: " + error;
        default: return p + "请求失败: " + error;
      }
    case FetchKind::QuoteText:
      if (response.outcome == market::HttpOutcome::TooLarge) return p + "响应体过大";
      // For text the time-out wording applies in whichever phase it struck, and a read error
      // without a time-out is worded as a request failure.
      if (response.timed_out) return over + ": " + error;
      return p + "请求失败: " + error;
    case FetchKind::KlineJson:
    case FetchKind::NewsJson:
    case FetchKind::StructuredJson:
      switch (response.outcome) {
        case market::HttpOutcome::TooLarge: return p + "响应体过大";
        case market::HttpOutcome::Read: return p + "响应读取失败: " + error;
        case market::HttpOutcome::Send:
          // Only a time-out in the send phase gets the limit wording; one that strikes while the
          // body is read has been caught by the Read case above.
          if (response.timed_out) return over + ": " + error;
          return p + "请求失败: " + error;
        default: return p + "请求失败: " + error;
      }
  }
  return p + "请求失败: " + error;
}

// Consumes the reply: the message or the JSON value is moved out, not copied.
JsonFetch as_json(FetchReply&& outcome) {
  if (!outcome.ok) return JsonFetch::fail(std::move(outcome.message));
  return JsonFetch::ok(std::move(outcome.json));
}

}  // namespace

FetchReply fetch(const market::HttpClient& client, const FetchTarget& fetch_target) {
  // Taken before the request is built, so the measured time is never shorter than the time spent
  // in the client.
  const auto started = std::chrono::steady_clock::now();
  market::HttpRequest request;
  request.url = fetch_target.url;
  request.headers.emplace_back("Referer", fetch_target.referer);
  if (fetch_target.kind == FetchKind::StructuredJson) request.headers.emplace_back("Accept", "application/json");
  // Zero means no separate time-out, and the request then gets the whole-call limit.
  request.timeout = fetch_target.request_timeout.count() > 0 ? fetch_target.request_timeout : fetch_target.limit;
  request.body_cap = is_json(fetch_target.kind) ? kJsonBodyCap : kTextBodyCap;
  request.charset = "gbk";  // the quote providers' text, where the head names none

  auto response = client.get(request);
  // The request's own limit equals the whole-call limit and starts a moment
  // later, so a time-out reported at (or a clock tick short of) the limit is
  // the whole-call limit passing; only an earlier one is the client's own.
  const bool whole_call_passed =
      response.outcome != market::HttpOutcome::Ok && response.timed_out &&
      std::chrono::steady_clock::now() - started + std::chrono::milliseconds(10) >= fetch_target.limit;
  // With a limit of 1200 ms, a time-out seen after 1192 ms counts as the whole call, since 1192 +
  // 10 reaches 1200; one seen after 300 ms is the client's own and keeps its error text.
  if (response.outcome != market::HttpOutcome::Ok) {
    return failed(failure_message(fetch_target, response, whole_call_passed));
  }

  FetchReply out;
  // Text leaves here, before the parser. An empty body is therefore no failure at this point, and
  // judging the text is left to the caller.
  if (!is_json(fetch_target.kind)) {
    out.ok = true;
    out.text = market::decode_body(response.body, response.content_type, "gbk");
    return out;
  }
  // Malformed JSON becomes an ordinary failed reply. Only the JSON library's exceptions are
  // caught; others pass through to the caller.
  try {
    out.json = framework::parse_json(response.body);
  } catch (const nlohmann::json::exception& e) {
    // The library's message quotes the bytes it last read.
    return failed(prefix_of(fetch_target) + "响应解析失败: " + market::message_text(e.what(), response.content_type));
  }
  out.ok = true;
  return out;
}

JsonFetch fetch_quote_json(const market::HttpClient& client, std::string_view url,
                           std::string_view referer, std::string_view label) {
  // The trailing {} leaves request_timeout at zero, so the limit also serves as the request's
  // time-out; the other wrappers do the same.
  return as_json(fetch(client, {FetchKind::QuoteJson, std::string(url), std::string(referer),
                                std::string(label), kQuoteFetchLimit, {}}));
}

TextFetch fetch_quote_text(const market::HttpClient& client, std::string_view url,
                           std::string_view referer, std::string_view label) {
  auto outcome = fetch(client, {FetchKind::QuoteText, std::string(url), std::string(referer),
                                std::string(label), kQuoteFetchLimit, {}});
  if (!outcome.ok) return TextFetch::fail(std::move(outcome.message));
  return TextFetch::ok(std::move(outcome.text));
}

JsonFetch fetch_kline_json(const market::HttpClient& client, std::string_view url,
                           std::string_view referer, std::string_view label) {
  return as_json(fetch(client, {FetchKind::KlineJson, std::string(url), std::string(referer),
                                std::string(label), kQuoteFetchLimit, {}}));
}

JsonFetch fetch_stock_news_json(const market::HttpClient& client, std::string_view url,
                                std::string_view referer) {
  // The label can stay empty because prefix_of does not use it for news.
  return as_json(fetch(client, {FetchKind::NewsJson, std::string(url), std::string(referer), "",
                                kQuoteFetchLimit, {}}));
}

JsonFetch fetch_eastmoney_structured_json(const market::HttpClient& client, std::string_view url,
                                          std::string_view referer, std::string_view label) {
  // The kind is what adds the Accept header in fetch, while the longer limit has to be passed
  // here, as FetchTarget defaults to the quote limit.
  return as_json(fetch(client, {FetchKind::StructuredJson, std::string(url), std::string(referer),
                                std::string(label), kStructuredFetchLimit, {}}));
}

}  // namespace quotes
