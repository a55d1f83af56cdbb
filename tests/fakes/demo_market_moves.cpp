// The demo market's own anomalies: what its series do during a session,
// told in the kinds the anomaly feed knows. Each stock's main funds are
// reported once a session, between 09:40 and 10:09, leaning the way the
// price has gone since the previous close (so every watched stock gives one
// within the first hour); a minute that reaches the day's limit gives
// limit_up or limit_down; an announcement of that day gives
// important_announcement once it is out. Made on demand from the minutes
// over by the moment asked, so nothing runs between requests.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/account_fake.hpp"
#include "fakes/demo_market.hpp"

namespace tavelund::fakes::demo {
namespace {

constexpr std::int64_t kChinaOffset = 8 * 3600;

std::uint64_t hash_of(std::string_view code, std::int64_t day) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : code) h = (h ^ c) * 1099511628211ULL;
  for (int i = 0; i < 8; ++i) h = (h ^ static_cast<unsigned char>(day >> (8 * i))) * 1099511628211ULL;
  h ^= h >> 33;
  return h;
}

// Unix seconds of a minute bar: its label, or for the minute under way the moment asked.
std::int64_t moment_of(const Bar& bar) { return bar.day * 86400 - kChinaOffset + bar.minute * 60 + bar.second; }

std::string fixed(double v, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, v);
  return text;
}

std::string signed_percent(double fraction) {
  return (fraction >= 0 ? "+" : "") + fixed(fraction * 100.0, 2) + "%";
}

// "2.35 亿元" or "8630 万元".
std::string yuan(double amount) {
  return amount >= 1e8 ? fixed(amount / 1e8, 2) + " 亿元" : fixed(amount / 1e4, 0) + " 万元";
}

std::string key_of(const Security& s, std::string_view kind, std::int64_t day) {
  return std::string(s.code) + "|" + std::string(kind) + "|" + date_text(day);
}

// A session's whole minute path and the close before it, made once a stock
// and day: the feed asks for every watched stock at every poll, and the
// path up to any moment is a beginning of it.
struct WholeSession {
  std::vector<Bar> bars;
  double prev_close = 0;
};

std::shared_ptr<const WholeSession> whole_session(const Security& s, std::int64_t day) {
  static std::mutex mutex;
  static std::int64_t cached_day = 0;
  static std::map<std::string_view, std::shared_ptr<const WholeSession>> cache;
  const std::lock_guard lock(mutex);
  if (day != cached_day) {
    cache.clear();  // one day's paths only: a poll asks about the session under way
    cached_day = day;
  }
  auto& held = cache[s.code];
  if (!held) {
    const std::int64_t closed = day * 86400 - kChinaOffset + 15 * 3600;
    auto whole = std::make_shared<WholeSession>();
    whole->bars = minute_bars(s, closed);
    whole->prev_close = quote(s, closed).prev_close;
    held = std::move(whole);
  }
  return held;
}

}  // namespace

std::vector<Move> session_moves(const Security& s, std::int64_t now) {
  std::vector<Move> out;
  if (s.kind != Kind::stock) return out;
  const std::int64_t day = session_day(now);
  const auto whole = whole_session(s, day);
  // The minutes over by `now` (the first is 09:30's open).
  std::vector<Bar> bars;
  for (const auto& bar : whole->bars) {
    if (moment_of(bar) > now) break;
    bars.push_back(bar);
  }
  if (bars.empty()) return out;
  const double prev_close = whole->prev_close;
  const std::string name(s.name);

  // The first minute at the day's limit, either way.
  const double up = std::round(prev_close * (1.0 + daily_limit(s)) * 100.0) / 100.0;
  const double down = std::round(prev_close * (1.0 - daily_limit(s)) * 100.0) / 100.0;
  bool up_seen = false, down_seen = false;
  for (const auto& bar : bars) {
    if (!up_seen && bar.high >= up - 0.005) {
      up_seen = true;
      out.push_back({key_of(s, "limit_up", day), "limit_up", std::string(s.code),
                     name + " 触及涨停价 " + fixed(up, 2) + "，涨幅 " + signed_percent(up / prev_close - 1.0),
                     moment_of(bar)});
    }
    if (!down_seen && bar.low <= down + 0.005) {
      down_seen = true;
      out.push_back({key_of(s, "limit_down", day), "limit_down", std::string(s.code),
                     name + " 触及跌停价 " + fixed(down, 2) + "，跌幅 " + signed_percent(down / prev_close - 1.0),
                     moment_of(bar)});
    }
  }

  // The morning's main funds, once the chosen minute has passed.
  const std::uint64_t h = hash_of(s.code, day);
  const std::size_t at = 10 + h % 30;  // bars[0] is 09:30's open, one bar a minute after it
  if (bars.size() > at) {
    double amount = 0;
    for (std::size_t i = 0; i <= at; ++i) amount += bars[i].amount;
    const double change = bars[at].close / prev_close - 1.0;
    const bool inflow = change >= 0;
    const double share = 0.06 + 0.10 * static_cast<double>((h >> 16) % 1000) / 1000.0;
    const std::string kind = inflow ? "fund_inflow" : "fund_outflow";
    out.push_back({key_of(s, kind, day), kind, std::string(s.code),
                   name + " 开盘以来主力资金净" + (inflow ? "流入 " : "流出 ") + yuan(amount * share) + "，现价 " +
                       fixed(bars[at].close, 2) + "（" + signed_percent(change) + "）",
                   moment_of(bars[at])});
  }

  // The day's announcements once published.
  for (const auto& a : announcements(s, day, day)) {
    const std::int64_t published = day * 86400 - kChinaOffset + a.minute * 60;
    if (published > now) continue;
    out.push_back({key_of(s, "important_announcement", day) + "|" + a.id, "important_announcement",
                   std::string(s.code), name + " 发布公告：" + a.title, published});
  }

  std::stable_sort(out.begin(), out.end(), [](const Move& a, const Move& b) { return a.at < b.at; });
  return out;
}

}  // namespace tavelund::fakes::demo

namespace tavelund::fakes {

void install_demo_anomalies(HttpFake& fake) {
  auto* service = account::account_service(fake);
  if (!service) return;
  const auto lock = service->state().lock();
  service->state().market_anomalies = [](const account::Json& watched) {
    std::vector<account::Json> items;
    const std::int64_t now = demo::market_now();
    for (const auto& row : watched) {
      if (!row.is_object() || !row.contains("market") || !row.contains("symbol")) continue;
      const std::string market = row["market"].is_string() ? row["market"].get<std::string>() : "";
      const std::string symbol = row["symbol"].is_string() ? row["symbol"].get<std::string>() : "";
      if (market != "sh" && market != "sz" && market != "bj") continue;
      const demo::Security* s = demo::find_by_secid((market == "sh" ? "1." : "0.") + symbol);
      if (!s) continue;
      for (auto& move : demo::session_moves(*s, now)) {
        items.push_back({{"key", move.key}, {"type", move.type}, {"code", move.code}, {"summary", move.summary},
                         {"at", move.at}});
      }
    }
    return items;
  };
}

}  // namespace tavelund::fakes
