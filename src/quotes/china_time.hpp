#pragma once
// China time (UTC+8, no daylight saving) of the mainland data services, read
// and written by calendar arithmetic alone, so the machine's time zone never
// matters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quotes {

inline constexpr std::int64_t kChinaOffsetMs = 8LL * 3600 * 1000;

// Days since 1970-01-01 of a proleptic Gregorian date (negative before).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

struct CivilDateTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};
// The China-time calendar fields of an instant.
CivilDateTime china_civil_from_epoch_ms(std::int64_t epoch_ms);

// Date "2024-01-05", "20240105", "2024/01/05" (optionally followed by a space
// and a time) with an optional separate time text ("09:30", "093000"), read as
// China time; epoch milliseconds, or nothing when malformed.
std::optional<std::int64_t> parse_china_timestamp(std::string_view date,
                                                  std::optional<std::string_view> time = std::nullopt);

// A day-K-line stamp: a date alone means 20:00 China time of that day; a date
// with a time is read as China time, except for "us", which gives nothing.
std::optional<std::int64_t> parse_market_timestamp(std::string_view text, std::string_view market);

// "2024-01-05T09:30:00+08:00", or nothing for an impossible date or time.
std::optional<std::string> build_china_quote_time(unsigned year, unsigned month, unsigned day,
                                                  unsigned hour, unsigned minute, unsigned second);

// The instant written as China time, "2024-01-05T09:30:00+08:00".
std::string format_china_time(std::int64_t epoch_ms);

}  // namespace quotes
