/*
 * Converts between epoch milliseconds and China-time calendar fields or text, using integer
 * arithmetic with a fixed eight-hour offset. Parsing reduces the text to digits, checks the
 * ranges, counts days with days_from_civil and subtracts the offset; formatting adds the offset
 * and reverses the day count. Malformed input gives no value instead of being adjusted to a nearby
 * date. The day count and its inverse share the shift 719468 and the 400-year era of 146097 days,
 * so they must change together.
 */
#include "quotes/china_time.hpp"

#include <cstdio>

#include "text/text.hpp"

namespace quotes {
namespace {

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, as it indexes the table; callers test it earlier in the same
// || chain.
unsigned month_length(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Drops every separator, so "2024-01-05" and "2024/01/05" both become "20240105".
std::string digits_of(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

// Expects digits only and does not check for overflow; callers pass four at most.
unsigned number(std::string_view digits) {
  unsigned v = 0;
  for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

// C++ division rounds toward zero, which would put instants before 1970 on the wrong day: -1 /
// 86400 is 0, while the floor is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end and January and February belong
  // to the year before. For 2024-01-05, y is 2023, era 5, yoe 23, mp 10, doy 310 and doe 8710,
  // which gives 730485 + 8710 - 719468 = 19727.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;                                     // [0, 399]
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;                              // [0, 11]
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(d) - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;             // [0, 146096]
  return era * 146097 + doe - 719468;
}

CivilDateTime china_civil_from_epoch_ms(std::int64_t epoch_ms) {
  // Adding the offset first makes the day break at China's midnight: epoch 0 becomes 08:00 on
  // 1970-01-01.
  const std::int64_t local_s = floor_div(epoch_ms + kChinaOffsetMs, 1000);
  const std::int64_t z = floor_div(local_s, 86400);
  const std::int64_t secs = local_s - z * 86400;
  // Hinnant's civil_from_days.
  const std::int64_t zz = z + 719468;
  const std::int64_t era = floor_div(zz, 146097);
  const std::int64_t doe = zz - era * 146097;
  // Takes out the leap days before dividing by 365. For day 19727, doe is 8710 and yoe (8710 - 5)
  // / 365 = 23; then doy is 310, mp 10, d 5 and m 1, and January moves the year on to 2024.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d, static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
          static_cast<unsigned>(secs % 60)};
}

std::optional<std::int64_t> parse_china_timestamp(std::string_view date_text,
                                                  std::optional<std::string_view> time_text) {
  std::string_view date = text::trim_unicode_whitespace(date_text);
  std::optional<std::string_view> implied_time;
  if (const auto space = date.find(' '); space != std::string_view::npos) {
    implied_time = date.substr(space + 1);
    date = date.substr(0, space);
  }
  const std::string d = digits_of(date);
  // Months and days need their leading zeros: "2024-1-5" has only six digits and is refused.
  if (d.size() != 8) return std::nullopt;
  const std::int64_t year = number(std::string_view(d).substr(0, 4));
  const unsigned month = number(std::string_view(d).substr(4, 2));
  const unsigned day = number(std::string_view(d).substr(6, 2));
  if (month < 1 || month > 12 || day < 1 || day > month_length(year, month)) return std::nullopt;

  // A separate time text wins over one that follows the date; with neither, the time is midnight.
  const std::string t = digits_of(time_text ? *time_text : implied_time ? *implied_time : "0000");
  if (t.size() < 4) return std::nullopt;
  const unsigned hour = number(std::string_view(t).substr(0, 2));
  const unsigned minute = number(std::string_view(t).substr(2, 2));
  // Seconds count only when both digits are there, and digits after the sixth are ignored, so a
  // fraction in "09:30:15.250" is dropped.
  const unsigned second = t.size() >= 6 ? number(std::string_view(t).substr(4, 2)) : 0;
  if (hour >= 24 || minute >= 60 || second >= 60) return std::nullopt;

  // 2024-01-05 09:30 is 19727 * 86400 + 34200 = 1704447000 local seconds, and taking off the
  // offset gives 1704418200000 ms.
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 +
                               minute * 60 + second;
  return seconds * 1000 - kChinaOffsetMs;
}

std::optional<std::int64_t> parse_market_timestamp(std::string_view text, std::string_view market) {
  // Trimmed first, so that a space around a bare date is not taken for the start of a time.
  if (text::trim_unicode_whitespace(text).find(' ') != std::string_view::npos) {
    if (market == "us") return std::nullopt;
    return parse_china_timestamp(text);
  }
  const auto midnight = parse_china_timestamp(text);
  if (!midnight) return std::nullopt;
  // 20 hours in milliseconds, added to China's midnight.
  return *midnight + 72'000'000;
}

std::optional<std::string> build_china_quote_time(unsigned year, unsigned month, unsigned day,
                                                  unsigned hour, unsigned minute, unsigned second) {
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > month_length(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  // A longer year does not fit the fixed-width template below.
  if (year > 9999) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u+08:00", year, month, day, hour,
                  minute, second);
    return std::string(buffer);
  }
  // By hand: this runs once per quote of every reply.
  std::string out = "0000-00-00T00:00:00+08:00";
  // Fills a field from its last digit backwards, padding with zeros: put(5, 3, 2) writes '3' at 6
  // and then '0' at 5. The range checks above keep each value within its width.
  auto put = [&out](std::size_t at, unsigned value, int width) {
    for (int k = width - 1; k >= 0; --k, value /= 10) out[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  put(5, month, 2);
  put(8, day, 2);
  put(11, hour, 2);
  put(14, minute, 2);
  put(17, second, 2);
  return out;
}

std::string format_china_time(std::int64_t epoch_ms) {
  // Parts of a second are floored away, so -1 ms is written as 07:59:59 on 1970-01-01.
  const auto c = china_civil_from_epoch_ms(epoch_ms);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02u+08:00",
                static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  return std::string(buffer);
}

}  // namespace quotes
