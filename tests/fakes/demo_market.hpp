#pragma once
// One generated market for demonstrations: `fake-data-server --demo` points
// the Eastmoney quote, history, search, announcement and fund hosts (and the
// update host) at it (demo_market_service.cpp).
//
// Every security of the demo universe has one daily price series, a function
// of its code and the trading day only, so every answer agrees with every
// other: the day bars end with the session under way (or the last one), whose
// open, high, low and close are those of the minute path up to the moment
// asked; weeks and months are those days grouped; the live quote is the
// minute path at that moment and its previous close the day before's close.
// Times are China time (UTC+8); every weekday is a trading day.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/http_fake.hpp"

namespace tavelund::fakes::demo {

enum class Kind { stock, etf, index };

struct Security {
  std::string_view code;
  std::string_view market;  // "sh", "sz" or "bj"
  Kind kind;
  std::string_view name;
  std::string_view initials;  // pinyin initials, upper case
  double level;               // the price the series swings around
  std::int64_t listed_day;    // first trading day (days since 1970-01-01)
  std::string_view tracks{};  // an ETF's index (Eastmoney id), whose moves it follows
};

std::span<const Security> universe();
// By Eastmoney id ("1.600519", "0.000001"): stocks and indices share codes.
const Security* find_by_secid(std::string_view secid);
std::string secid_of(const Security& security);
// The most a day's close may move from the previous close (0.1 for 10 %).
double daily_limit(const Security& security);

struct Bar {
  std::int64_t day = 0;   // trading day, days since 1970-01-01 (China calendar)
  int minute = 0;         // minute bars: minutes after midnight of the label; day bars 0
  int second = 0;         // the minute under way: seconds of it gone (labelled by its start, never after now)
  double open = 0, close = 0, high = 0, low = 0;
  double volume = 0;      // hands for stocks and ETFs, as the service counts them
  double amount = 0;      // yuan
};

struct Quote {
  double price = 0, prev_close = 0, open = 0, high = 0, low = 0;
  double volume = 0, amount = 0;
  std::int64_t trade_time = 0;  // Unix seconds of the last price
  std::int64_t session_day = 0; // the trading day the quote belongs to
  std::optional<double> turnover_rate;  // percent; none for an index
};

// The trading day whose session has begun by `now` (Unix seconds): today from
// 09:30 on a weekday, else the weekday before.
std::int64_t session_day(std::int64_t now);
// Every day bar from the security's listing to the session day of `now`; the
// last is that session up to `now`.
std::vector<Bar> day_bars(const Security& security, std::int64_t now);
enum class Period { week, month };
// The day bars grouped by calendar week (Monday first) or month; each group
// is dated by its last trading day.
std::vector<Bar> grouped_bars(const std::vector<Bar>& days, Period period);
// The session day's minute bars up to `now`: 09:30 (the opening price), then
// one per minute labelled by its end; the last, the minute under way, is
// labelled by `now` itself (its start minute and the seconds gone).
std::vector<Bar> minute_bars(const Security& security, std::int64_t now);
Quote quote(const Security& security, std::int64_t now);

std::string date_text(std::int64_t day);  // "2026-12-16"
std::int64_t day_of_date(int year, int month, int day);
// Pinyin initials, name or code: what the search service finds for `query`.
std::vector<const Security*> search(std::string_view query, std::size_t limit);

// Stands the demo service's market at this moment (Unix seconds); none: the
// system clock. The service's POST /demo/_fake/clock {"now": ...} does the same.
void set_clock(std::optional<std::int64_t> now);

struct Announcement {
  std::string id;
  std::string title;
  std::string category;
  std::int64_t day;
  int minute;  // of the publication, after midnight
};
// The security's announcements published from `first` to `last` (days), newest first.
std::vector<Announcement> announcements(const Security& security, std::int64_t first, std::int64_t last);

// The moment the demo market stands at (set_clock's, else the system clock), Unix seconds.
std::int64_t market_now();

// One of the market's own moves, as the anomaly feed tells it: `type` is a
// kind the feed knows (fund_inflow, fund_outflow, limit_up, limit_down,
// important_announcement), `key` names the move once whenever it is asked
// for again, `at` is its moment (Unix seconds).
struct Move {
  std::string key;
  std::string type;
  std::string code;
  std::string summary;
  std::int64_t at = 0;
};
// A stock's moves in the session day of `now` up to `now`, oldest first
// (demo_market_moves.cpp); none for a fund or an index.
std::vector<Move> session_moves(const Security& security, std::int64_t now);

// The company data of a stock in the formats of the services that carry it
// (demo_market_reports.cpp): Eastmoney's data centre and securities service,
// Sina's financial statements and the daily fund flows. None for another path.
std::optional<ServiceReply> company_reply(const ServiceRequest& request, std::int64_t now);

}  // namespace tavelund::fakes::demo

namespace tavelund::fakes {

// The settings that send the Eastmoney quote, history, search, announcement,
// fund, data-centre and securities hosts, Sina's financial-report host and
// the update host to the demo service of the fake at
// `secure_base_url`: https, since the app takes fund sources and updates only
// from https addresses.
std::map<std::string, std::string> demo_market_settings(const std::string& secure_base_url);

// The demo's anomaly feed on the fake that serves the account service: each
// user's feed takes the moves of the watched stocks as unread items.
void install_demo_anomalies(HttpFake& fake);

// The demo's remote configuration on the fake that serves the account
// service: the route files' feature flags with price alerts on.
void install_demo_feature_flags(HttpFake& fake);

}  // namespace tavelund::fakes
