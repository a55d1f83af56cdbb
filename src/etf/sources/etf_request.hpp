#pragma once
// How every ETF source request is made: one of the two low-frequency permits
// held per attempt, starts at least 120 ms apart on the instant shared with
// the financial-report requests, 4 s per attempt, a byte cap per reply and
// one retry 180 ms later with no permit held. Every failure is a MarketError
// whose text begins with the source's label.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "market_core/errors.hpp"
#include "market_core/state.hpp"

namespace market::etf {

inline constexpr std::uint64_t kTextCap = 6'291'456;      // JSON and text replies
inline constexpr std::uint64_t kWorkbookCap = 2'097'152;  // the SPY holdings workbook
inline constexpr std::chrono::milliseconds kRequestSpacing{120};
inline constexpr std::chrono::milliseconds kAttemptTimeout{4000};
inline constexpr std::chrono::milliseconds kRetryGap{180};

struct SourceRequest {
  std::string url;      // complete, query encoded
  std::string referer;
  std::string label;    // "东财ETF净值": the front of every error text
  std::uint64_t cap = kTextCap;
};

// The shared state plus the two things tests replace: the attempt limit
// (the messages still say 4 s) and the sleep, which should advance the
// state's clock when that clock is a fake one.
struct Requester {
  explicit Requester(MarketState& state_in) : state(state_in) {}
  MarketState& state;
  std::chrono::milliseconds attempt_timeout = kAttemptTimeout;
  std::function<void(MonotonicClock::duration)> sleep;  // empty: a real sleep

  void pause(MonotonicClock::duration d) const;
};

template <class T>
using Fetched = std::variant<T, MarketError>;

Fetched<std::string> request_once(const Requester& requester, const SourceRequest& request);
Fetched<std::string> request_with_retry(const Requester& requester, const SourceRequest& request);
// With the 6 MiB cap; a body that does not parse is not retried.
Fetched<nlohmann::json> request_json(const Requester& requester, SourceRequest request);
// With the 6 MiB cap; UTF-8 only.
Fetched<std::string> request_text(const Requester& requester, SourceRequest request);

// "503 Service Unavailable": the number and its reason phrase.
std::string status_text(long status, std::string_view reason);

}  // namespace market::etf
