#pragma once
// The one JSON request every financial-report fetch goes through: up to two
// attempts 180 ms apart; each attempt holds one of the market state's two
// low-frequency permits until its body is parsed, and starts at least 160 ms
// after the previous financial-report or ETF request start (the shared
// `last_request_at`); 3 s per attempt (unless the caller gives its own limit),
// bodies capped at 4 MiB.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "financials/sources/fetched.hpp"

namespace market {
struct MarketState;
}

namespace market::financials {

inline constexpr std::string_view kSinaLabel = "新浪";
inline constexpr std::string_view kEastmoneyLabel = "东方财富";

inline constexpr std::chrono::milliseconds kRequestSpacing{160};
// Added to the wait so the service, not only this process, sees starts at
// least kRequestSpacing apart: a request's way to the server varies by a few
// milliseconds (a new connection against a reused one).
inline constexpr std::chrono::milliseconds kSpacingGuard{5};
inline constexpr std::chrono::milliseconds kRetryPause{180};
inline constexpr std::chrono::seconds kAttemptTimeout{3};
inline constexpr std::uint64_t kBodyCap = 4ULL * 1024 * 1024;

// GETs `url` with the quote client. The Referer is the Sina finance Referer
// when `label` is exactly "新浪", else the Eastmoney data Referer; every
// failure message begins with the label. `attempt_timeout` limits each
// attempt; its message names it ("财报请求超过 3 秒").
Fetched<nlohmann::json> request_json(MarketState& state, const std::string& url, std::string_view label,
                                     std::chrono::seconds attempt_timeout = kAttemptTimeout);

}  // namespace market::financials
