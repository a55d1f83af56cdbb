// The price series of the demo market. Each security's closes follow a
// mean-reverting walk in log price, one step per trading day, drawn from a
// hash of its Eastmoney id and the day, so a day's bar is the same in every
// answer and on every later day. The session under way runs from its open
// to its close along a bridge of minute knots; any moment of it is a point
// between two knots, so the live quote, the last minute bar and today's day
// bar are one number.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "fakes/demo_market.hpp"

namespace tavelund::fakes::demo {
namespace {

constexpr std::int64_t kChinaOffset = 8 * 3600;
constexpr int kOpen = 9 * 3600 + 30 * 60;
constexpr int kMorningEnd = 11 * 3600 + 30 * 60;
constexpr int kAfternoon = 13 * 3600;
constexpr int kClose = 15 * 3600;
constexpr int kSessionSeconds = 4 * 3600;
constexpr int kKnots = 240;  // minutes of a session

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t china_day(std::int64_t now) { return floor_div(now + kChinaOffset, 86400); }
int china_second(std::int64_t now) { return static_cast<int>(now + kChinaOffset - china_day(now) * 86400); }
bool is_trading_day(std::int64_t day) {
  const auto weekday = ((day + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday; 0 is Sunday
  return weekday >= 1 && weekday <= 5;
}
std::int64_t previous_trading_day(std::int64_t day) {
  do --day;
  while (!is_trading_day(day));
  return day;
}

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

struct Draws {
  std::uint64_t seed;
  // A standard normal number for (a, b), the same every time.
  double normal(std::int64_t a, std::int64_t b) const {
    const std::uint64_t h1 = mix(seed ^ mix(static_cast<std::uint64_t>(a) * 31 + static_cast<std::uint64_t>(b)));
    const std::uint64_t h2 = mix(h1);
    const double u1 = (static_cast<double>(h1 >> 11) + 1.0) / 9007199254740993.0;
    const double u2 = static_cast<double>(h2 >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
};

// Streams of draws, so that no two uses of a day share a number.
enum Stream : std::int64_t { close_step = 1, gap, upper_wick, lower_wick, day_volume, knot, minute_wick, minute_volume };

struct Model {
  const Security& s;
  Draws draws;
  double sigma;      // daily volatility of the log price
  double ticks;      // price steps in one yuan
  double day_amount; // typical turnover in yuan

  explicit Model(const Security& security) : s(security), draws{seed_of(security)} {
    const double spread = static_cast<double>(draws.seed % 1000) / 1000.0;
    sigma = s.kind == Kind::stock ? 0.013 + 0.011 * spread : 0.009 + 0.004 * spread;
    ticks = s.kind == Kind::etf ? 1000.0 : 100.0;
    day_amount = s.kind == Kind::index ? 3.0e11 * (0.5 + spread) : 1.5e9 * (0.4 + spread);
  }

  static std::uint64_t seed_of(const Security& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : secid_of(s)) h = (h ^ c) * 1099511628211ull;
    return h;
  }

  // The nearest double to the decimal price, as a reader of the printed price gets it.
  double round(double v) const { return std::max(1.0, std::round(v * ticks)) / ticks; }
  // An index counts the hands of its members, whose price is no index level.
  double hands(double amount, double price) const { return std::round(amount / (share_price(price) * 100.0)); }
  double amount(double hands, double price) const { return hands * 100.0 * share_price(price); }
  double share_price(double price) const { return s.kind == Kind::index ? 12.0 * price / s.level : price; }
};

struct Session {
  std::int64_t day;
  double prev_close;
  double open;
  double close;  // where the session ends at 15:00
  std::array<double, kKnots + 1> knots;  // unrounded prices at each minute boundary
};

// Closes of every trading day from the listing to `last`, rounded to the tick.
struct History {
  std::vector<std::int64_t> days;
  std::vector<double> closes;
};

History closes_until(const Model& m, std::int64_t last) {
  History h;
  double x = 0.0;
  const double limit = std::log(1.0 + daily_limit(m.s) * 0.9);
  for (std::int64_t day = m.s.listed_day; day <= last; ++day) {
    if (!is_trading_day(day)) continue;
    const double step = std::clamp(m.sigma * m.draws.normal(day, close_step) - 0.004 * x, -limit, limit);
    if (!h.days.empty()) x += step;
    h.days.push_back(day);
    h.closes.push_back(m.round(m.s.level * std::exp(x)));
  }
  return h;
}

double open_of(const Model& m, std::int64_t day, double prev_close) {
  return m.round(prev_close * std::exp(0.25 * m.sigma * m.draws.normal(day, gap)));
}

Session session_of(const Model& m, const History& h) {
  Session s;
  const std::size_t n = h.days.size();
  s.day = h.days.back();
  s.close = h.closes.back();
  s.prev_close = n > 1 ? h.closes[n - 2] : m.round(s.close / (1.0 + 0.01));
  s.open = open_of(m, s.day, s.prev_close);
  // A bridge in log price from the open to the close, with minute noise.
  std::array<double, kKnots + 1> walk{};
  for (int k = 1; k <= kKnots; ++k) walk[k] = walk[k - 1] + m.draws.normal(s.day * 1000 + k, knot) / std::sqrt(kKnots);
  const double from = std::log(s.open), to = std::log(s.close);
  for (int k = 0; k <= kKnots; ++k) {
    const double t = static_cast<double>(k) / kKnots;
    s.knots[k] = std::exp(from + t * (to - from) + 0.6 * m.sigma * (walk[k] - t * walk[kKnots]));
  }
  return s;
}

// Seconds of the session elapsed at `now` (0 to 14400).
int elapsed(std::int64_t session_day, std::int64_t now) {
  if (china_day(now) > session_day) return kSessionSeconds;
  const int second = china_second(now);
  if (second <= kOpen) return 0;
  if (second <= kMorningEnd) return second - kOpen;
  if (second <= kAfternoon) return kMorningEnd - kOpen;
  if (second <= kClose) return kMorningEnd - kOpen + (second - kAfternoon);
  return kSessionSeconds;
}

double price_at(const Model& m, const Session& s, int seconds) {
  if (seconds >= kSessionSeconds) return s.close;
  const int k = seconds / 60;
  const double f = (seconds - k * 60) / 60.0;
  return m.round(s.knots[k] + (s.knots[k + 1] - s.knots[k]) * f);
}

int label_minute(int knot) {
  return knot <= 120 ? (kOpen / 60) + knot : (kAfternoon / 60) + (knot - 120);
}

double minute_share(int knot) {
  // More trade after the open and before the close.
  return (0.6 + 1.2 * std::exp(-knot / 18.0) + 0.6 * std::exp(-(kKnots - knot) / 20.0)) / kKnots;
}

std::vector<Bar> session_minutes(const Model& m, const Session& s, int seconds) {
  std::vector<Bar> bars;
  const double open = s.open;
  const double auction = m.hands(m.day_amount * 0.01, open);
  bars.push_back({s.day, label_minute(0), 0, open, open, open, open, auction, m.amount(auction, open)});
  for (int k = 1; k <= kKnots && seconds > (k - 1) * 60; ++k) {
    const bool done = seconds >= k * 60;
    const double bar_open = k == 1 ? open : m.round(s.knots[k - 1]);
    const double close = done ? (k == kKnots ? s.close : m.round(s.knots[k])) : price_at(m, s, seconds);
    const double wick = done ? std::abs(m.draws.normal(s.day * 1000 + k, minute_wick)) * 0.15 * m.sigma / 10 : 0.0;
    const double high = std::max({bar_open, close, m.round(std::max(bar_open, close) * (1 + wick))});
    const double low = std::min({bar_open, close, m.round(std::min(bar_open, close) * (1 - wick))});
    const double part = done ? 1.0 : (seconds - (k - 1) * 60) / 60.0;
    const double noise = std::exp(0.35 * m.draws.normal(s.day * 1000 + k, minute_volume));
    const double volume = std::round(m.hands(m.day_amount, s.prev_close) * minute_share(k) * noise * part);
    // The minute under way is stamped with the moment asked, not its end still to come.
    const int minute = done ? label_minute(k) : label_minute(k) - 1;
    const int second = done ? 0 : seconds - (k - 1) * 60;
    bars.push_back({s.day, minute, second, bar_open, close, high, low, volume, m.amount(volume, (bar_open + close) / 2)});
  }
  return bars;
}

Bar day_bar_of(const Model& m, std::int64_t day, double prev_close, double close) {
  Bar b;
  b.day = day;
  b.open = open_of(m, day, prev_close);
  b.close = close;
  b.high = std::max(b.open, close) * std::exp(std::abs(m.draws.normal(day, upper_wick)) * 0.35 * m.sigma);
  b.low = std::min(b.open, close) * std::exp(-std::abs(m.draws.normal(day, lower_wick)) * 0.35 * m.sigma);
  b.high = std::max({b.open, close, m.round(b.high)});
  b.low = std::min({b.open, close, m.round(b.low)});
  const double move = std::abs(close / prev_close - 1);
  b.volume = std::round(m.hands(m.day_amount, close) * std::exp(0.3 * m.draws.normal(day, day_volume)) * (1 + 8 * move));
  b.amount = m.amount(b.volume, (b.open + b.close + b.high + b.low) / 4);
  return b;
}

Bar summary_of(const std::vector<Bar>& minutes) {
  Bar b = minutes.front();
  b.minute = 0;
  b.volume = b.amount = 0;
  for (const auto& bar : minutes) {
    b.high = std::max(b.high, bar.high);
    b.low = std::min(b.low, bar.low);
    b.volume += bar.volume;
    b.amount += bar.amount;
  }
  b.close = minutes.back().close;
  return b;
}

}  // namespace

std::int64_t session_day(std::int64_t now) {
  const std::int64_t today = china_day(now);
  if (is_trading_day(today) && china_second(now) >= kOpen) return today;
  return previous_trading_day(today);
}

namespace {

std::vector<Bar> own_minute_bars(const Security& security, std::int64_t now) {
  const Model m(security);
  const Session s = session_of(m, closes_until(m, session_day(now)));
  return session_minutes(m, s, elapsed(s.day, now));
}

std::vector<Bar> own_day_bars(const Security& security, std::int64_t now) {
  const Model m(security);
  const History h = closes_until(m, session_day(now));
  std::vector<Bar> bars;
  bars.reserve(h.days.size());
  for (std::size_t i = 0; i + 1 < h.days.size(); ++i) {
    bars.push_back(day_bar_of(m, h.days[i], i == 0 ? h.closes[0] : h.closes[i - 1], h.closes[i]));
  }
  const Session s = session_of(m, h);
  bars.push_back(summary_of(session_minutes(m, s, elapsed(s.day, now))));
  return bars;
}

// A fund's bars are its index's, scaled to the fund's price and turnover.
std::vector<Bar> scaled(const Security& fund, const Security& index, std::vector<Bar> bars) {
  const Model f(fund), i(index);
  const double ratio = fund.level / index.level;
  const double turnover = f.hands(f.day_amount, fund.level) / i.hands(i.day_amount, index.level);
  std::erase_if(bars, [&](const Bar& b) { return b.day < fund.listed_day; });
  for (auto& b : bars) {
    for (double* v : {&b.open, &b.close, &b.high, &b.low}) *v = f.round(*v * ratio);
    b.volume = std::round(b.volume * turnover);
    b.amount = f.amount(b.volume, (b.open + b.close + b.high + b.low) / 4);
  }
  return bars;
}

const Security* tracked_index(const Security& security) {
  return security.tracks.empty() ? nullptr : find_by_secid(security.tracks);
}

}  // namespace

std::vector<Bar> minute_bars(const Security& security, std::int64_t now) {
  if (const Security* index = tracked_index(security)) return scaled(security, *index, own_minute_bars(*index, now));
  return own_minute_bars(security, now);
}

std::vector<Bar> day_bars(const Security& security, std::int64_t now) {
  const Security* index = tracked_index(security);
  if (!index) return own_day_bars(security, now);
  auto bars = scaled(security, *index, own_day_bars(*index, now));
  bars.back() = summary_of(minute_bars(security, now));
  return bars;
}

std::vector<Bar> grouped_bars(const std::vector<Bar>& days, Period period) {
  const auto key = [period](std::int64_t day) {
    if (period == Period::week) return floor_div(day + 3, 7);  // weeks begin on Monday
    const std::string date = date_text(day);
    return static_cast<std::int64_t>(std::stoi(date.substr(0, 4)) * 12 + std::stoi(date.substr(5, 2)));
  };
  std::vector<Bar> out;
  std::int64_t current = 0;
  for (const auto& day : days) {
    const auto k = key(day.day);
    if (out.empty() || k != current) {
      out.push_back(day);
      current = k;
      continue;
    }
    Bar& b = out.back();
    b.day = day.day;
    b.close = day.close;
    b.high = std::max(b.high, day.high);
    b.low = std::min(b.low, day.low);
    b.volume += day.volume;
    b.amount += day.amount;
  }
  return out;
}

Quote quote(const Security& security, std::int64_t now) {
  const Model m(security);
  const std::int64_t day_of_session = session_day(now);
  const int seconds = elapsed(day_of_session, now);
  Bar day;
  double prev_close = 0;
  if (tracked_index(security)) {
    const auto days = day_bars(security, now);
    day = days.back();
    prev_close = days.size() > 1 ? days[days.size() - 2].close : day.open;
  } else {
    const Session s = session_of(m, closes_until(m, day_of_session));
    day = summary_of(session_minutes(m, s, seconds));
    prev_close = s.prev_close;
  }
  Quote q;
  q.price = day.close;
  q.prev_close = prev_close;
  q.open = day.open;
  q.high = day.high;
  q.low = day.low;
  q.volume = day.volume;
  q.amount = day.amount;
  q.session_day = day_of_session;
  if (security.kind != Kind::index) {
    // As if a typical day traded one eightieth of the shares.
    q.turnover_rate = std::round(q.volume / (m.hands(m.day_amount, security.level) * 80.0) * 10000.0) / 100.0;
  }
  const int clock = seconds <= kMorningEnd - kOpen ? kOpen + seconds : kAfternoon + seconds - (kMorningEnd - kOpen);
  q.trade_time = day_of_session * 86400 - kChinaOffset + clock;
  return q;
}

std::string date_text(std::int64_t day) {
  day += 719468;
  const std::int64_t era = (day >= 0 ? day : day - 146096) / 146097;
  const auto doe = static_cast<unsigned>(day - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned mo = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (mo <= 2);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), mo, d);
  return text;
}

}  // namespace tavelund::fakes::demo
