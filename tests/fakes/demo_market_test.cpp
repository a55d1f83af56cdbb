/*
 * Checks that the demo market's figures agree with each other, first by calling the generator
 * directly and then over HTTP through the back end's own parsers and commands. The direct tests
 * pass a moment in Unix seconds, so quotes, bars and moves made for one moment can be compared for
 * exact equality. The DemoService tests pin a shared clock instead, ask a local fake server, and
 * compare the parsed replies with the generator's result for the pinned moment. The secid is the
 * key that links a security in the universe with its address in a request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/demo_market.hpp"
#include "fakes/http_fake.hpp"
#include "financials/financials.hpp"
#include "market_core/state.hpp"
#include "quotes/structured/structured_commands.hpp"
#include "search/eastmoney_search.hpp"
#include "market_core/security_identity.hpp"
#include "quotes/kline/kline_parsers.hpp"
#include "quotes/sources/eastmoney_quote.hpp"

namespace {

using nlohmann::json;
using tavelund::fakes::HttpFake;
namespace demo = tavelund::fakes::demo;

// Unix seconds of a China-time moment (UTC+8).
std::int64_t china(int y, int mo, int d, int h, int mi, int s = 0) {
  // The day number counts whole UTC days, so taking off 8 hours gives midnight in China. For
  // 2026-12-16 14:05:30 the day is 20803: 20803 * 86400 - 28800 + 50730 = 1797401130, the value
  // DemoService uses as kNow.
  return demo::day_of_date(y, mo, d) * 86400 - 8 * 3600 + h * 3600 + mi * 60 + s;
}

// Throws on an unknown secid, so a mistyped sample fails its test with the secid in the message
// rather than through a null pointer.
const demo::Security& security(std::string_view secid) {
  const auto* s = demo::find_by_secid(secid);
  if (!s) throw std::runtime_error("not in the universe: " + std::string(secid));
  return *s;
}

// One instant with the session it should belong to and the minute bars that session should have by
// then. The count includes the opening bar at 9:30 and the bar still under way: at 10:15:30 that
// is 1 for 9:30, 45 for 9:31 to 10:15 and 1 unfinished bar, written below as 1 + 46. A full
// session has 1 + 120 + 120 = 241. Before the open and at weekends, session_day is the previous
// trading day.
struct Moment {
  const char* what;
  std::int64_t now;
  std::int64_t session_day;
  std::size_t minute_bars;
};

// 2026-12-16 is a Wednesday.
const Moment kMoments[] = {
    {"at the open", china(2026, 12, 16, 9, 30, 0), demo::day_of_date(2026, 12, 16), 1},
    {"mid-morning", china(2026, 12, 16, 10, 15, 30), demo::day_of_date(2026, 12, 16), 1 + 46},
    {"at lunch", china(2026, 12, 16, 12, 5), demo::day_of_date(2026, 12, 16), 1 + 120},
    {"mid-afternoon", china(2026, 12, 16, 14, 2, 10), demo::day_of_date(2026, 12, 16), 1 + 120 + 63},
    {"after the close", china(2026, 12, 16, 20, 0), demo::day_of_date(2026, 12, 16), 241},
    {"before the open", china(2026, 12, 16, 8, 0), demo::day_of_date(2026, 12, 15), 241},
    {"on Sunday", china(2026, 12, 20, 11, 0), demo::day_of_date(2026, 12, 18), 241},
};

const char* kSample[] = {"1.600519", "0.000001", "1.000001", "0.830799", "1.510300", "0.300750", "0.899050"};

// Prices are compared with EXPECT_EQ, without tolerance, because the quote and the bars must carry
// the same rounded number. Volume is a sum of many doubles, so it gets EXPECT_DOUBLE_EQ, which
// forgives the last few bits.
TEST(DemoMarket, TheQuoteIsTheLastBarOfEveryPeriod) {
  for (const auto& moment : kMoments) {
    for (const char* secid : kSample) {
      SCOPED_TRACE(std::string(moment.what) + " " + secid);
      const auto& s = security(secid);
      const auto q = demo::quote(s, moment.now);
      const auto days = demo::day_bars(s, moment.now);
      const auto minutes = demo::minute_bars(s, moment.now);
      const auto weeks = demo::grouped_bars(days, demo::Period::week);
      const auto months = demo::grouped_bars(days, demo::Period::month);
      // Has to be an ASSERT: days[days.size() - 2] is read below, and with fewer than two bars the
      // unsigned index would wrap or run past the start.
      ASSERT_GE(days.size(), 2u);
      EXPECT_EQ(q.session_day, moment.session_day);
      EXPECT_EQ(days.back().day, moment.session_day);
      // One price everywhere: the header, the last bar of every period.
      EXPECT_EQ(q.price, days.back().close);
      EXPECT_EQ(q.price, minutes.back().close);
      EXPECT_EQ(q.price, weeks.back().close);
      EXPECT_EQ(q.price, months.back().close);
      EXPECT_EQ(q.prev_close, days[days.size() - 2].close);
      EXPECT_EQ(q.open, days.back().open);
      EXPECT_EQ(q.open, minutes.front().open);
      EXPECT_EQ(q.high, days.back().high);
      EXPECT_EQ(q.low, days.back().low);
      EXPECT_LE(std::abs(q.price / q.prev_close - 1), demo::daily_limit(s));
      // The day's range and volume are rebuilt from the minute bars. The low starts far above any
      // price, so the first bar replaces it.
      double high = 0, low = 1e18, volume = 0;
      for (const auto& bar : minutes) {
        high = std::max(high, bar.high);
        low = std::min(low, bar.low);
        volume += bar.volume;
      }
      EXPECT_EQ(q.high, high);
      EXPECT_EQ(q.low, low);
      EXPECT_DOUBLE_EQ(q.volume, volume);
      // Minute bars only up to now: none is stamped after it (the one under
      // way neither), in time order, and the session's count so far.
      EXPECT_EQ(minutes.size(), moment.minute_bars);
      // A bar's minute and second are China wall-clock values, so they are added to China midnight
      // in Unix seconds before being compared with the moment.
      const std::int64_t midnight = moment.session_day * 86400 - 8 * 3600;
      int previous = -1;
      for (const auto& bar : minutes) {
        EXPECT_EQ(bar.day, moment.session_day);
        const int stamp = bar.minute * 60 + bar.second;
        // The stamps are seconds of the day: 570 and 690 minutes are 9:30 and 11:30, 780 and 900
        // are 13:00 and 15:00. The morning includes its opening stamp but the afternoon excludes
        // 13:00, because the first afternoon bar is stamped with its end at 13:01.
        const bool in_session = (stamp >= 570 * 60 && stamp <= 690 * 60) || (stamp > 780 * 60 && stamp <= 900 * 60);
        EXPECT_TRUE(in_session) << bar.minute << ":" << bar.second;
        EXPECT_LE(midnight + stamp, moment.now) << bar.minute << ":" << bar.second;
        EXPECT_GT(stamp, previous);
        previous = stamp;
      }
      EXPECT_LE(q.trade_time, moment.now);
    }
  }
}

// Walks the full history of the whole universe, not just the sample. The history must be stable as
// time passes: ten minutes later in the same session, only the bar under way may have changed. The
// last close may also not stray from the security's level by more than a factor of e^1.2, about
// 3.3 either way.
TEST(DemoMarket, TheLivePriceMovesWithinTheDayAndNoDayJumpsPastItsLimit) {
  const auto now = china(2026, 12, 16, 14, 2, 10);
  for (const auto& s : demo::universe()) {
    SCOPED_TRACE(std::string(s.code) + " " + std::string(s.name));
    const auto days = demo::day_bars(s, now);
    // Funds are priced to three decimals, the rest to two. The tick widens the limit check below
    // because a limit price is rounded: 10% above 4.85 is 5.335, and a close of 5.34 is a rise of
    // 10.103%, which passes only with the extra 0.01 / 5.34.
    const double tick = s.kind == demo::Kind::etf ? 0.001 : 0.01;
    for (std::size_t i = 0; i < days.size(); ++i) {
      const auto& b = days[i];
      // ASSERT rather than EXPECT ends the test at the first bad bar, so one broken series does
      // not print a failure for thousands of days.
      ASSERT_TRUE(b.low > 0 && b.high >= std::max(b.open, b.close) && b.low <= std::min(b.open, b.close)) << i;
      ASSERT_GT(b.volume, 0) << i;
      if (i > 0) {
        ASSERT_LE(std::abs(b.close / days[i - 1].close - 1), demo::daily_limit(s) + tick / b.close) << i;
        ASSERT_LT(days[i - 1].day, b.day);
      }
    }
    // The series swings around its level rather than drifting away.
    EXPECT_LT(std::abs(std::log(days.back().close / s.level)), 1.2);
    const auto minutes = demo::minute_bars(s, now);
    // Distinct closes are counted to catch a flat price, which would pass the range and limit
    // checks above.
    std::set<double> closes;
    for (const auto& bar : minutes) closes.insert(bar.close);
    EXPECT_GE(closes.size(), 3u);
    // A later moment of the same session moves the price, not the past.
    const auto later = demo::minute_bars(s, now + 600);
    // The loop leaves out the last bar of the earlier series, since it was still under way and its
    // close may move.
    for (std::size_t i = 0; i + 1 < minutes.size(); ++i) EXPECT_EQ(later[i].close, minutes[i].close) << i;
    EXPECT_EQ(demo::day_bars(s, now + 600)[days.size() - 2].close, days[days.size() - 2].close);
  }
}

// A fund's price is its index scaled by the ratio of their levels, on each day and at the live
// moment. For 510300 that is 4.1 / 3600, so an index close of 3600 gives 4.100. The tolerance of
// 0.0005 is half of the fund's 0.001 tick, the most that rounding can add, and 1e-9 covers
// floating-point error.
TEST(DemoMarket, AFundMovesWithItsIndex) {
  const auto now = china(2026, 12, 16, 13, 41, 7);
  for (const auto& fund : demo::universe()) {
    if (fund.kind != demo::Kind::etf) continue;
    SCOPED_TRACE(std::string(fund.code));
    const auto* index = demo::find_by_secid(fund.tracks);
    ASSERT_NE(index, nullptr);
    const double ratio = fund.level / index->level;
    const auto funds = demo::day_bars(fund, now), indices = demo::day_bars(*index, now);
    ASSERT_LE(funds.size(), indices.size());
    // A fund can be listed later than its index, so the two series are lined up at their newest
    // day. The assertion before this keeps the unsigned subtraction from wrapping.
    const std::size_t offset = indices.size() - funds.size();
    for (std::size_t i = 0; i < funds.size(); ++i) {
      ASSERT_EQ(funds[i].day, indices[i + offset].day);
      ASSERT_NEAR(funds[i].close, indices[i + offset].close * ratio, 0.0005 + 1e-9) << i;
    }
    EXPECT_NEAR(demo::quote(fund, now).price, demo::quote(*index, now).price * ratio, 0.0005 + 1e-9);
  }
}

// Each move is checked against a quote taken at the move's own time, not at the moment of asking,
// because the price may have turned since. The day's previous close is the same for both, so it is
// read once.
TEST(DemoMarket, MovesAreTheSessionsOwnUpToTheMomentAndKeepTheirNames) {
  const std::set<std::string> kinds = {"fund_inflow", "fund_outflow", "limit_up", "limit_down",
                                       "important_announcement"};
  for (const auto& moment : kMoments) {
    std::size_t funds = 0, stocks = 0;
    for (const auto& s : demo::universe()) {
      if (s.kind != demo::Kind::stock) {
        EXPECT_TRUE(demo::session_moves(s, moment.now).empty()) << s.code;
        continue;
      }
      SCOPED_TRACE(std::string(moment.what) + " " + std::string(s.code));
      ++stocks;
      const auto moves = demo::session_moves(s, moment.now);
      const double prev_close = demo::quote(s, moment.now).prev_close;
      std::set<std::string> keys;
      for (const auto& move : moves) {
        EXPECT_TRUE(kinds.contains(move.type)) << move.type;
        // insert reports false for a key already present, so this fails when two moves of one
        // stock share a key.
        EXPECT_TRUE(keys.insert(move.key).second) << move.key;
        EXPECT_EQ(move.code, s.code);
        EXPECT_TRUE(move.summary.starts_with(std::string(s.name) + " ")) << move.summary;
        EXPECT_LE(move.at, moment.now);
        EXPECT_EQ(demo::session_day(move.at), moment.session_day) << move.at;
        const demo::Quote then = demo::quote(s, move.at);
        if (move.type == "fund_inflow" || move.type == "fund_outflow") {
          ++funds;
          // The direction of the flow must match the side of the previous close the price was on
          // at that time; an unchanged price counts as an inflow.
          EXPECT_EQ(move.type == "fund_inflow", then.price >= prev_close) << move.summary;
        }
        if (move.type == "limit_up") {
          // The cent of slack allows for the limit price being rounded. With a previous close of
          // 10.00 and a limit of 10%, the high so far must have reached 10.99.
          EXPECT_GE(then.high, prev_close * (1 + demo::daily_limit(s)) - 0.01);
        }
        if (move.type == "limit_down") {
          EXPECT_LE(then.low, prev_close * (1 - demo::daily_limit(s)) + 0.01);
        }
      }
      // Asked again later the same day, every move is still there as it was.
      if (demo::session_day(moment.now + 3600) == moment.session_day) {
        // Moves are matched by key, and time and summary must be unchanged too. The later list may
        // hold more moves, so the sizes are not compared.
        const auto later = demo::session_moves(s, moment.now + 3600);
        for (const auto& move : moves) {
          EXPECT_TRUE(std::any_of(later.begin(), later.end(), [&](const demo::Move& m) {
            return m.key == move.key && m.at == move.at && m.summary == move.summary;
          })) << move.key;
        }
      }
    }
    // Each stock's funds are told once a session within its first forty minutes.
    EXPECT_EQ(funds, std::string_view(moment.what) == "at the open" ? 0 : stocks) << moment.what;
  }
}

// Groups the days again with an independent key and walks both lists in step. The index into the
// days moves on through the groups without being reset, so a day that is skipped, repeated or put
// in the wrong group shifts what follows and shows up.
TEST(DemoMarket, WeeksAndMonthsAreTheDaysGrouped) {
  const auto days = demo::day_bars(security("1.600519"), china(2026, 12, 16, 10, 15, 30));
  for (auto period : {demo::Period::week, demo::Period::month}) {
    const auto groups = demo::grouped_bars(days, period);
    const auto key = [period](std::int64_t day) {
      // Day 0 was a Thursday, so adding 3 makes weeks begin on Monday: Sunday 20800 gives 2971,
      // and Monday 20801 to Sunday 20807 give 2972. For months the dash is cut out of the text,
      // turning 2026-12 into 202612.
      return period == demo::Period::week ? (day + 3) / 7 : std::stoll(demo::date_text(day).substr(0, 7).erase(4, 1));
    };
    std::size_t at = 0;
    for (const auto& group : groups) {
      const std::size_t first = at;
      double high = 0, low = 1e18, volume = 0;
      while (at < days.size() && key(days[at].day) == key(days[first].day)) {
        high = std::max(high, days[at].high);
        low = std::min(low, days[at].low);
        volume += days[at].volume;
        ++at;
      }
      // A group must take at least one day. This also stops the test before days[at - 1] is read
      // for a group left over after the days have run out.
      ASSERT_GT(at, first);
      EXPECT_EQ(group.open, days[first].open);
      EXPECT_EQ(group.close, days[at - 1].close);
      EXPECT_EQ(group.day, days[at - 1].day);  // dated by its last trading day
      EXPECT_EQ(group.high, high);
      EXPECT_EQ(group.low, low);
      EXPECT_DOUBLE_EQ(group.volume, volume);
    }
    EXPECT_EQ(at, days.size());
    // A loose upper bound on the number of groups: 500 days allow at most 126 weeks or 27 months.
    // Grouping that split the periods too finely would exceed it.
    EXPECT_LE(groups.size(), days.size() / (period == demo::Period::week ? 4 : 19) + 1);
  }
}

// The expected names are in order, since the result is compared as a list: code matches first,
// then name and initials matches, each in universe order. That is why 中国平安, with the initials
// ZGPA, comes before 平安银行, with PAYH.
TEST(DemoMarket, SearchFindsTheUniverseByCodeNameAndInitials) {
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"pa", {"中国平安", "平安银行"}},
      {"PA", {"中国平安", "平安银行"}},
      {"平安", {"中国平安", "平安银行"}},
      {"5103", {"沪深300ETF"}},
      {"000001", {"平安银行", "上证指数"}},
      {"gzmt", {"贵州茅台"}},
      {"830799", {"艾融软件"}},
      {"__warm__", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto* s : demo::search(c.query, 10)) names.emplace_back(s->name);
    EXPECT_EQ(names, c.names) << c.query;
  }
  std::set<std::string> markets;
  std::size_t shares = 0, funds = 0, indices = 0;
  for (const auto& s : demo::universe()) {
    markets.insert(std::string(s.market));
    shares += s.kind == demo::Kind::stock;
    funds += s.kind == demo::Kind::etf;
    indices += s.kind == demo::Kind::index;
  }
  EXPECT_EQ(markets, (std::set<std::string>{"bj", "sh", "sz"}));
  EXPECT_GE(shares, 30u);
  EXPECT_GE(funds, 3u);
  EXPECT_GE(indices, 5u);
}

// The service's answers read by the back end's own parsers, at one fixed moment.
class DemoService : public ::testing::Test {
 protected:
  static constexpr std::int64_t kNow = 1797401130;  // 2026-12-16 14:05:30 China time
  // The clock is set through a free function and outlives the fixture object, so TearDown clears
  // it to keep the fixed moment from reaching other tests.
  void SetUp() override { demo::set_clock(kNow); }
  void TearDown() override { demo::set_clock(std::nullopt); }

  // Throws when there is no connection, when the status is not 200 or when the body is not JSON.
  // GoogleTest reports the exception as a failure of the running test, so callers can use the
  // result without checking.
  json get(const std::string& path) {
    auto res = client.Get(path);
    if (!res || res->status != 200) throw std::runtime_error("no answer for " + path);
    return json::parse(res->body);
  }

  // Must stay declared before the client, whose initializer reads the port; members are built in
  // declaration order.
  HttpFake fake;
  httplib::Client client{"127.0.0.1", fake.port()};
};

TEST_F(DemoService, QuotesAndEveryPeriodAgreeAsTheParsersReadThem) {
  ASSERT_EQ(kNow, china(2026, 12, 16, 14, 5, 30));
  const auto settings = tavelund::fakes::demo_market_settings(fake.base_url());
  // The settings hold full addresses, while the client is already bound to the host and takes a
  // path. Cutting off the base URL leaves whatever prefix the service uses for that source.
  const auto path = [&](const char* key) { return settings.at(key).substr(fake.base_url().size()); };
  for (const auto& [code, exchange, name] : {std::tuple{"600519", market::Exchange::Sh, "贵州茅台"},
                                            std::tuple{"000001", market::Exchange::Sz, "平安银行"},
                                            std::tuple{"830799", market::Exchange::Bj, "艾融软件"},
                                            std::tuple{"510300", market::Exchange::Sh, "沪深300ETF"}}) {
    SCOPED_TRACE(code);
    const auto requested = market::legacy_quote_code(code, exchange);
    const std::string secid = requested.asset.provider_ids.eastmoney;
    const auto quotes = quotes::parse_eastmoney_quotes(
        get(path("market.eastmoney.push2_base") + "/api/qt/ulist.np/get?fltt=2&secids=" + secid), {requested});
    ASSERT_TRUE(quotes) << quotes.error();
    ASSERT_EQ(quotes->size(), 1u);
    const auto& q = quotes->front();
    EXPECT_EQ(q.name, name);
    const auto expected = demo::quote(security(secid), kNow);
    EXPECT_EQ(q.price, expected.price);
    EXPECT_EQ(q.prev_close, expected.prev_close);

    // The last bar of each series closes at the live price. A bar longer than a day contains
    // today, so its high and low may lie outside the quote's, hence the inequalities. The bar
    // before the last is yesterday's only in the daily series, 101.
    for (const char* klt : {"101", "102", "103"}) {
      const auto reply = get(path("market.eastmoney.history_base") + "/api/qt/stock/kline/get?secid=" + secid +
                             "&klt=" + klt + "&fqt=1&end=20500101&lmt=500");
      EXPECT_EQ(reply["data"]["name"], name);
      const auto bars = quotes::parse_eastmoney_rows(reply, "klines", requested.asset, secid);
      ASSERT_TRUE(bars) << bars.error();
      EXPECT_LE(bars->size(), 500u);
      EXPECT_EQ(bars->back().close, q.price) << klt;
      EXPECT_GE(bars->back().high, q.high) << klt;
      EXPECT_LE(bars->back().low, q.low) << klt;
      if (std::string(klt) == "101") {
        EXPECT_EQ((*bars)[bars->size() - 2].close, q.prev_close);
      }
    }
    const auto minutes = quotes::parse_eastmoney_rows(
        get(path("market.eastmoney.history_base") + "/api/qt/stock/trends2/get?secid=" + secid + "&ndays=1"),
        "trends", requested.asset, secid);
    ASSERT_TRUE(minutes) << minutes.error();
    // At 14:05:30 there is the opening bar, 120 for the morning, 65 finished afternoon bars from
    // 13:01 to 14:05 and the one under way.
    EXPECT_EQ(minutes->size(), 1u + 120 + 66);
    EXPECT_EQ(minutes->back().close, q.price);
    // The parsed time is in milliseconds, so the clock is scaled to match.
    EXPECT_LE(minutes->back().ts, kNow * 1000);
  }
}

TEST_F(DemoService, SearchAnswersWhatTheCandidateReaderKeeps) {
  const auto base = tavelund::fakes::demo_market_settings(fake.base_url()).at("market.eastmoney.search_base");
  // Puts the query into the address without escaping it, so the queries here stay plain ASCII. A
  // failed request is passed on as an empty body, which keeps a null response from being
  // dereferenced.
  const auto ask = [&](const std::string& q) {
    auto res = client.Get(base.substr(fake.base_url().size()) + "/api/suggest/get?input=" + q +
                          "&type=14&count=10");
    const auto reply = market::parse_suggest_reply(res ? res->body : "");
    EXPECT_TRUE(reply.ok()) << reply.error;
    return market::parse_candidates(reply, 10, std::nullopt);
  };
  const auto pa = ask("pa");
  ASSERT_EQ(pa.size(), 2u);
  EXPECT_EQ((std::pair{pa[0].name, pa[0].asset.market}), (std::pair{std::string("中国平安"), std::string("sh")}));
  EXPECT_EQ((std::pair{pa[1].name, pa[1].asset.market}), (std::pair{std::string("平安银行"), std::string("sz")}));
  const auto fund = ask("510300");
  ASSERT_EQ(fund.size(), 1u);
  EXPECT_EQ(fund[0].asset.instrument_type, "etf");
  EXPECT_EQ(fund[0].name, "沪深300ETF");
  const auto beijing = ask("arrj");
  ASSERT_EQ(beijing.size(), 1u);
  EXPECT_EQ(beijing[0].asset.market, "bj");
}

// The window is chosen to include April 22, the day the generator publishes first-quarter reports,
// so one title is known exactly. The generator makes at most one announcement a day, so these 15
// days fit on the single page of 50.
TEST_F(DemoService, AnnouncementsFallInTheAskedWindowUnderTheStocksName) {
  const auto base = tavelund::fakes::demo_market_settings(fake.base_url()).at("market.eastmoney.announcement_base");
  const auto reply = get(base.substr(fake.base_url().size()) +
                         "/api/security/ann?sr=-1&page_size=50&page_index=1&ann_type=A&client_source=web"
                         "&stock_list=600519&begin_time=2024-04-15&end_time=2024-04-29");
  const auto& list = reply["data"]["list"];
  ASSERT_GE(list.size(), 1u);
  bool quarterly = false;
  for (const auto& item : list) {
    const auto date = item["notice_date"].get<std::string>().substr(0, 10);
    // Dates written as year, month, day with leading zeros sort as text in calendar order, so
    // comparing strings is enough.
    EXPECT_TRUE(date >= "2024-04-15" && date <= "2024-04-29") << date;
    EXPECT_TRUE(item["title_ch"].get<std::string>().starts_with("贵州茅台:")) << item["title_ch"];
    quarterly = quarterly || item["title_ch"] == "贵州茅台:2024年第一季度报告";
  }
  EXPECT_TRUE(quarterly);
}

// The company data the AI's market data asks for, through the back end's own
// commands: reports, fund flows, financial rows and the dragon-tiger list
// of every stock, priced by the same day bars as its quotes.
TEST_F(DemoService, TheCompanyCommandsAnswerEveryStockWithDataThatAgreesWithItsMarket) {
  auto settings = fake.settings();
  // Laid over the fake's general settings, so the demo market's addresses win where both define a
  // key.
  for (const auto& [key, value] : tavelund::fakes::demo_market_settings(fake.base_url())) settings.values[key] = value;
  market::MarketState state{settings};
  std::size_t listed = 0;
  for (const auto& [code, market_name, secid] : {std::tuple{"000001", "sz", "0.000001"},
                                                 std::tuple{"600519", "sh", "1.600519"},
                                                 std::tuple{"300750", "sz", "0.300750"},
                                                 std::tuple{"830799", "bj", "0.830799"}}) {
    SCOPED_TRACE(code);
    const auto& s = security(secid);
    const auto q = demo::quote(s, kNow);
    const auto days = demo::day_bars(s, kNow);
    const json args = {{"code", code}, {"market", market_name}};

    const auto reports = market::fetch_financial_reports_command(state, args);
    ASSERT_TRUE(reports.ok) << reports.value;
    EXPECT_EQ(reports.value["name"], s.name);
    EXPECT_EQ(reports.value["degraded"], false) << reports.value["warnings"];
    // An ASSERT, because element 0 is read next and later compared with the other command's first
    // record.
    ASSERT_EQ(reports.value["periods"].size(), 12u);
    // The newest report published by mid-December is the third quarter's.
    EXPECT_EQ(reports.value["periods"][0]["reportDate"], "2026-09-30");
    EXPECT_EQ(reports.value["valuation"]["tradeDate"], demo::date_text(days.back().day));
    EXPECT_GT(reports.value["valuation"]["peTtm"].get<double>(), 0);
    EXPECT_FALSE(reports.value["dividends"].empty());

    const auto flows = quotes::fetch_fund_flow_command(state, args);
    ASSERT_TRUE(flows.ok) << flows.value;
    const auto& last_flow = flows.value["records"].back();
    EXPECT_EQ(last_flow["tradeDate"], demo::date_text(q.session_day));
    EXPECT_DOUBLE_EQ(last_flow["close"].get<double>(), q.price);

    const auto rows = quotes::fetch_financials_command(state, args);
    ASSERT_TRUE(rows.ok) << rows.value;
    EXPECT_EQ(rows.value["records"].size(), 8u);
    EXPECT_EQ(rows.value["records"][0]["reportDate"], "2026-09-30");
    // One set of accounts: the data centre's row and Sina's statement agree.
    EXPECT_NEAR(rows.value["records"][0]["netProfit"].get<double>(),
                reports.value["periods"][0]["incomeStatement"]["parentNetProfit"].get<double>(), 0.01);

    // Listed on the days the close moved past six tenths of the limit, and only then.
    const auto board = quotes::fetch_dragon_tiger_command(state, args);
    // In percent, like changePercent: 6 for a 10% limit, 12 for 20% and 18 for 30%.
    const double threshold = demo::daily_limit(s) * 100 * 0.6;
    std::set<std::string> big_days;
    for (std::size_t i = 1; i < days.size(); ++i) {
      if (std::abs(days[i].close / days[i - 1].close - 1) * 100 >= threshold) big_days.insert(demo::date_text(days[i].day));
    }
    // A stock that never moved that far has no entries, and the command must then report failure
    // rather than an empty success. Such a stock does not count as listed.
    if (big_days.empty()) {
      EXPECT_FALSE(board.ok);
      continue;
    }
    ASSERT_TRUE(board.ok) << board.value;
    ++listed;
    for (const auto& record : board.value["records"]) {
      EXPECT_TRUE(big_days.count(record["tradeDate"].get<std::string>())) << record;
      EXPECT_GE(std::abs(record["changePercent"].get<double>()), threshold) << record;
    }
  }
  // Without this the test could pass with no stock ever reaching the record checks.
  EXPECT_GE(listed, 1u) << "no sampled stock on the dragon-tiger list";
}

}  // namespace
