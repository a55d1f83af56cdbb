// The demo market over HTTP (`fake-data-server --demo`): the Eastmoney
// quote, K-line, intraday, search, announcement and fund replies (and the
// company data of demo_market_reports.cpp), in the
// formats the real services send, drawn from the one generated market of
// demo_market_series.cpp, and the update host's manifest offering the
// running version. Answers only under /demo; tests use the fixed route files.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fakes/demo_market.hpp"
#include "fakes/http_fake.hpp"

#ifndef TAVELUND_FAKES_DIR
// Used when the build defines no directory of its own. It is relative, so update_manifest and
// support_qr then find their files only if the server is started from the directory that holds
// tests/.
#define TAVELUND_FAKES_DIR "tests/fakes"
#endif

namespace tavelund::fakes {
namespace {

using nlohmann::ordered_json;
using namespace demo;

// The moment the market stands at, 0 for the system clock; set from any thread.
std::atomic<std::int64_t> fixed_now{0};

// The atomic is read once into a local, so a clock change from another thread between the test and
// the return cannot yield the 0 that stands for the system clock. For the same reason the market
// cannot be fixed at Unix second 0.
std::int64_t now_seconds() {
  if (const auto at = fixed_now.load(); at != 0) return at;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double round_to(double v, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(v * scale) / scale;
}

// Must agree with Model::ticks, which steps a fund's price by 0.001 and other prices by 0.01. With
// fewer places here a fund's reply would lose its last tick.
int decimals(const Security& s) { return s.kind == Kind::etf ? 3 : 2; }

// Keeps trailing zeros, so 1.5 to 3 places is "1.500". The comma-separated rows and the HTML
// tables need text of a set width after the point, where the JSON numbers go through round_to.
std::string fixed(double v, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, v);
  return text;
}

ServiceReply reply_of(std::string body, std::string type = "application/json; charset=utf-8") {
  ServiceReply reply;
  reply.headers = {{"Content-Type", std::move(type)}};
  reply.body = std::move(body);
  return reply;
}

ServiceReply json_reply(const ordered_json& body) { return reply_of(body.dump()); }

// Empty parts are dropped: "a,,b" gives two entries, and an empty text gives none, so a quote
// request without ids ends up with no rows.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// A stock or fund (never an index) by its six-digit code.
const Security* find_listed(std::string_view code) {
  // The code alone is ambiguous, since 000001 is both a Shanghai index and a Shenzhen stock;
  // skipping indices settles it. An unknown code gives null, and each caller must check for that.
  for (const auto& s : universe()) {
    if (s.code == code && s.kind != Kind::index) return &s;
  }
  return nullptr;
}

// Shenzhen and Beijing securities both get 0, so this number cannot tell those two markets apart;
// suggestions looks at the market text itself for that.
int market_number(const Security& s) { return s.market == "sh" ? 1 : 0; }

// What the quote replies have served, for benchmarks: how many quotes, and
// how many of them differed in price or change from the one served before
// for the same security.
struct ServedQuotes {
  std::mutex mutex;
  std::map<std::string, std::string> last;  // secid -> "price|change|percent"
  std::int64_t quotes = 0;
  std::int64_t changes = 0;

  // The row must already hold f2, f3 and f4, because a const JSON object cannot create a missing
  // key. The values compared are the rounded ones as sent, so a move too small to show is no
  // change. A security's first quote only sets the starting point: prices 10.00, 10.00, 10.01
  // count as three quotes and one change.
  void count(const std::string& secid, const ordered_json& row) {
    const std::string shown = row["f2"].dump() + "|" + row["f4"].dump() + "|" + row["f3"].dump();
    const std::lock_guard lock(mutex);
    ++quotes;
    auto [at, inserted] = last.try_emplace(secid, shown);
    if (!inserted && at->second != shown) {
      ++changes;
      at->second = shown;
    }
  }
};

// One instance for the whole process, built on first use, which the language makes thread-safe.
// The quote replies write to it and served_quotes_reply reads it, both under its mutex.
ServedQuotes& served_quotes() {
  static ServedQuotes served;
  return served;
}

// Rows follow the order of the ids asked. Unknown ids are left out without an error, and an id
// given twice gets two rows. When nothing is left, data is null rather than an empty list, still
// with rc 0.
ServiceReply quotes(const ServiceRequest& request, std::int64_t now) {
  ordered_json diff = ordered_json::array();
  for (const auto& secid : split(request.param("secids"), ',')) {
    const Security* s = find_by_secid(secid);
    if (!s) continue;
    const Quote q = quote(*s, now);
    const int places = decimals(*s);
    ordered_json row;
    row["f2"] = round_to(q.price, places);
    row["f3"] = round_to((q.price - q.prev_close) / q.prev_close * 100.0, 2);
    // Subtracting two decimal prices leaves binary noise, as 10.30 - 10.00 is slightly more than
    // 0.3, so the difference is rounded again although both prices already sit on a tick.
    row["f4"] = round_to(q.price - q.prev_close, places);
    row["f5"] = q.volume;
    row["f6"] = std::round(q.amount);
    // quote() sets no turnover rate for an index; the dash takes the place of the number there, so
    // the field is a string or a number depending on the kind.
    row["f8"] = q.turnover_rate ? ordered_json(*q.turnover_rate) : ordered_json("-");
    row["f12"] = s->code;
    row["f13"] = market_number(*s);
    row["f14"] = s->name;
    row["f15"] = round_to(q.high, places);
    row["f16"] = round_to(q.low, places);
    row["f17"] = round_to(q.open, places);
    row["f18"] = round_to(q.prev_close, places);
    row["f124"] = q.trade_time;
    // Has to come before the push_back below, which moves the row away and leaves nothing to
    // compare.
    served_quotes().count(secid, row);
    diff.push_back(std::move(row));
  }
  ordered_json body;
  body["rc"] = 0;
  body["data"] = diff.empty() ? ordered_json(nullptr) : ordered_json{{"total", diff.size()}, {"diff", diff}};
  return json_reply(body);
}

// "time,open,close,high,low,volume,amount", as both the day and the intraday rows begin.
std::string bar_fields(const Bar& bar, int places) {
  std::string row = date_text(bar.day);
  // A day bar carries minute 0 and shows the date alone. Minute 571 becomes " 09:31". Seconds
  // appear only for the minute under way: 90 seconds into the session the last bar has minute 571
  // and second 30, which reads " 09:31:30".
  if (bar.minute > 0) {
    char clock[24];
    std::snprintf(clock, sizeof clock, " %02d:%02d", bar.minute / 60, bar.minute % 60);
    row += clock;
  }
  if (bar.second > 0) {
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, ":%02d", bar.second);
    row += seconds;
  }
  for (double v : {bar.open, bar.close, bar.high, bar.low}) row += "," + fixed(v, places);
  return row + "," + fixed(bar.volume, 0) + "," + fixed(bar.amount, 2);
}

// A day row ends with the amplitude against the bar before.
std::string kline_row(const Bar& bar, double previous_close, int places) {
  // With a high of 10.50, a low of 10.00 and a previous close of 10.00 the amplitude is 5.00
  // percent. The guard keeps a zero close from being divided by.
  const double amplitude = previous_close > 0 ? (bar.high - bar.low) / previous_close * 100.0 : 0.0;
  return bar_fields(bar, places) + "," + fixed(amplitude, 2);
}

// Weeks and months are grouped from the full daily history before the limit is applied, so lmt
// counts grouped bars and the first one sent is not a group cut short. An unknown security or klt
// gives rc 102 with null data; an lmt that is no number throws and becomes a 400 in handle().
ServiceReply klines(const ServiceRequest& request, std::int64_t now) {
  const Security* s = find_by_secid(request.param("secid"));
  const auto klt = request.param("klt");
  if (!s || (klt != "101" && klt != "102" && klt != "103")) return json_reply({{"rc", 102}, {"data", nullptr}});
  std::vector<Bar> bars = day_bars(*s, now);
  if (klt != "101") bars = grouped_bars(bars, klt == "102" ? Period::week : Period::month);
  std::size_t limit = 500;
  if (const auto lmt = request.param("lmt"); !lmt.empty()) limit = std::stoul(lmt);
  // Keeps the newest bars: of 600 with the default limit of 500, first is 100. The row for bar 100
  // still measures its amplitude against bar 99, which is not sent but whose close goes out as
  // preKPrice.
  const std::size_t first = bars.size() > limit ? bars.size() - limit : 0;
  ordered_json lines = ordered_json::array();
  for (std::size_t i = first; i < bars.size(); ++i) {
    lines.push_back(kline_row(bars[i], i > 0 ? bars[i - 1].close : bars[i].open, decimals(*s)));
  }
  ordered_json data;
  data["code"] = s->code;
  data["market"] = market_number(*s);
  data["name"] = s->name;
  data["decimal"] = decimals(*s);
  data["dktotal"] = bars.size();
  // When the history is sent from its very beginning there is no earlier close, so the first bar's
  // own open stands in, as it does for that bar's amplitude. dktotal above counts the bars before
  // the limit.
  data["preKPrice"] = round_to(first > 0 ? bars[first - 1].close : bars[first].open, decimals(*s));
  data["klines"] = lines;
  return json_reply({{"rc", 0}, {"data", data}});
}

ServiceReply trends(const ServiceRequest& request, std::int64_t now) {
  const Security* s = find_by_secid(request.param("secid"));
  if (!s) return json_reply({{"rc", 102}, {"data", nullptr}});
  // The bars and the quote are worked out for the same moment, which is what makes the last row's
  // close equal the quoted price.
  const auto bars = minute_bars(*s, now);
  const Quote q = quote(*s, now);
  const int places = decimals(*s);
  // An intraday row ends with the day's average price so far.
  ordered_json points = ordered_json::array();
  double volume = 0, weighted = 0;
  for (const auto& bar : bars) {
    volume += bar.volume;
    weighted += bar.volume * bar.close;
    // The average weights each minute's close by its volume: 100 hands at 10.00 and then 200 at
    // 10.30 give 3060 / 300, sent as "10.200". While no volume has been traded the close itself is
    // used, to avoid dividing by zero.
    points.push_back(bar_fields(bar, places) + "," + fixed(volume > 0 ? weighted / volume : bar.close, 3));
  }
  ordered_json data;
  data["code"] = s->code;
  data["market"] = market_number(*s);
  data["name"] = s->name;
  data["decimal"] = places;
  data["preClose"] = round_to(q.prev_close, places);
  data["trendsTotal"] = points.size();
  data["trends"] = points;
  return json_reply({{"rc", 0}, {"data", data}});
}

ServiceReply suggestions(const ServiceRequest& request) {
  std::size_t count = 10;
  try {
    // A count that cannot be read keeps the default of 10, unlike lmt in klines, which fails the
    // request.
    if (const auto text = request.param("count"); !text.empty()) count = std::stoul(text);
  } catch (const std::exception&) {
  }
  ordered_json items = ordered_json::array();
  for (const Security* s : search(request.param("input"), count)) {
    const bool fund = s->kind == Kind::etf, index = s->kind == Kind::index;
    const std::string type_name = index ? "指数" : fund ? "基金" : s->market == "sh" ? "沪A" : s->market == "sz" ? "深A" : "北证A";
    ordered_json item;
    item["Code"] = s->code;
    item["Name"] = s->name;
    item["PinYin"] = s->initials;
    // The market digit is appended to the code, so 510300 in Shanghai becomes "5103001". This is a
    // different id from QuoteID, which is the secid the quote and K-line requests take.
    item["ID"] = std::string(s->code) + std::to_string(market_number(*s));
    item["JYS"] = "";
    item["Classify"] = index ? "Index" : fund ? "Fund" : "AStock";
    item["MarketType"] = "1";
    item["SecurityTypeName"] = type_name;
    item["SecurityType"] = index ? "5" : fund ? "10" : s->market == "bj" ? "81" : "1";
    item["MktNum"] = std::to_string(market_number(*s));
    item["TypeUS"] = "";
    item["QuoteID"] = secid_of(*s);
    item["UnifiedCode"] = s->code;
    item["InnerCode"] = "1";
    items.push_back(std::move(item));
  }
  ordered_json table;
  table["Data"] = items;
  table["Status"] = 0;
  table["Message"] = "成功";
  table["TotalPage"] = 1;
  // The number of items returned, already cut to count by the search, not the number of all
  // matches.
  table["TotalCount"] = items.size();
  table["PageIndex"] = 1;
  table["PageSize"] = count;
  return json_reply({{"QuotationCodeTable", table}});
}

std::optional<std::int64_t> parse_date(const std::string& text) {
  int y = 0, m = 0, d = 0;
  // The length test demands zero-padded dates: "2026-07-04" passes, while "2026-7-4" has 8
  // characters and gives nullopt, though sscanf alone would accept it.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return std::nullopt;
  return day_of_date(y, m, d);
}

ServiceReply announcement_list(const ServiceRequest& request) {
  ordered_json list = ordered_json::array();
  const Security* s = find_listed(request.param("stock_list"));
  const auto first = parse_date(request.param("begin_time"));
  const auto last = parse_date(request.param("end_time"));
  // An unknown security, an unreadable date or a span of more than 400 days yields an empty list
  // that still reports success. The dates are tested before they are dereferenced, so the order of
  // these conditions matters.
  if (s && first && last && *last - *first <= 400) {
    for (const auto& a : announcements(*s, *first, *last)) {
      // One page is all there is: items past the 50th are dropped, and total_hits counts only
      // those kept.
      if (list.size() == 50) break;
      char time[32];
      std::snprintf(time, sizeof time, " %02d:%02d:00", a.minute / 60, a.minute % 60);
      const std::string at = date_text(a.day) + time;
      ordered_json item;
      item["art_code"] = a.id;
      item["title"] = a.title;
      item["title_ch"] = a.title;
      item["title_en"] = "";
      item["notice_date"] = at;
      item["display_time"] = at + ":000";
      item["columns"] = ordered_json::array({{{"column_code", "001"}, {"column_name", a.category}}});
      item["codes"] = ordered_json::array({{{"stock_code", s->code},
                                            {"short_name", s->name},
                                            {"market_code", std::to_string(market_number(*s))},
                                            {"ann_type", "A"}}});
      list.push_back(std::move(item));
    }
  }
  ordered_json data;
  data["list"] = list;
  data["page_index"] = 1;
  data["page_size"] = 50;
  data["total_hits"] = list.size();
  return json_reply({{"data", data}, {"success", 1}});
}

// --- The funds ---------------------------------------------------------------

struct Fund {
  // The fees are percent a year, printed as they stand. The assets are in units of 100 million
  // yuan, so fund_holdings multiplies by 1e8 to get yuan.
  std::string_view code;
  double assets;  // 亿元 at the last quarter's end
  double management_fee, custodian_fee;
};

constexpr Fund kFunds[] = {
    {"510300", 3861.47, 0.15, 0.05}, {"510050", 1587.20, 0.15, 0.05}, {"510500", 912.63, 0.15, 0.05},
    {"159915", 705.31, 0.15, 0.05},  {"588000", 936.82, 0.50, 0.10},
};

// The archive pages need a fund to be both in this table and in the universe; a code missing from
// either gets a 404 from fund_archive.
const Fund* find_fund(std::string_view code) {
  for (const auto& f : kFunds) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

// Bars run from oldest to newest, so the last one not after the day wins: a Sunday gets Friday's
// close. A day before the first bar gets the first close, and one after the last bar gets the
// latest price. Each call generates the whole history again.
double close_on(const Security& s, std::int64_t day, std::int64_t now) {
  const auto bars = day_bars(s, now);
  double close = bars.front().close;
  for (const auto& bar : bars) {
    if (bar.day > day) break;
    close = bar.close;
  }
  return close;
}

// The last quarter's end before the session day.
std::int64_t quarter_end(std::int64_t now) {
  const std::string today = date_text(session_day(now));
  int y = std::stoi(today.substr(0, 4)), m = std::stoi(today.substr(5, 2));
  const int quarter = (m - 1) / 3;  // the quarter under way, from 0
  // In January to March the last finished quarter belongs to the year before. Otherwise May, for
  // example, has quarter 1, and entry 0 of the table gives 31 March.
  if (quarter == 0) return day_of_date(y - 1, 12, 31);
  static constexpr int kEnds[][2] = {{3, 31}, {6, 30}, {9, 30}};
  return day_of_date(y, kEnds[quarter - 1][0], kEnds[quarter - 1][1]);
}

// The day whose net asset value is out: the session's own after its close.
std::int64_t nav_day(const Security& s, std::int64_t now) {
  const auto bars = day_bars(s, now);
  const Quote q = quote(s, now);
  // The session day times 86400 is its midnight in UTC; taking off 8 hours gives midnight in
  // China, and adding 15 gives the close. During trading the value of the day before is returned,
  // and at a weekend that of Friday.
  const bool closed = now >= q.session_day * 86400 - 8 * 3600 + 15 * 3600;
  return closed || bars.size() < 2 ? bars.back().day : bars[bars.size() - 2].day;
}

// The stray depends only on the day and the code's sixth character, so a past day's value repeats
// on every call. The remainder runs from 0 to 30, which makes at most 0.15 percent either way. For
// day 20000 and a code ending in '0' it is 25, so a close of 4.000 gives 4.0040. The code must
// have at least six characters.
double nav_on(const Security& s, std::int64_t day, std::int64_t now) {
  // A fund's value strays a little from its price.
  const double tracking = static_cast<double>((day * 7919 + s.code[5]) % 31 - 15) / 10000.0;
  return round_to(close_on(s, day, now) * (1.0 + tracking), 4);
}

ServiceReply fund_nav(const ServiceRequest& request, std::int64_t now) {
  const Security* s = find_listed(request.param("fundCode"));
  if (!s || s->kind != Kind::etf) {
    // Anything but a known fund gets an empty list with error code 0, so a caller must look at the
    // list and not at the code.
    return json_reply({{"Data", {{"LSJZList", ordered_json::array()}}}, {"ErrCode", 0}, {"ErrMsg", nullptr}});
  }
  const std::int64_t day = nav_day(*s, now);
  ordered_json row;
  row["FSRQ"] = date_text(day);
  row["DWJZ"] = fixed(nav_on(*s, day, now), 4);
  row["LJJZ"] = fixed(nav_on(*s, day, now) * 0.46, 4);
  row["NAVTYPE"] = "1";
  row["SGZT"] = "场内买入";
  row["SHZT"] = "场内卖出";
  ordered_json body;
  body["Data"] = {{"LSJZList", ordered_json::array({row})}, {"FundType", "000"}};
  body["ErrCode"] = 0;
  body["ErrMsg"] = nullptr;
  body["TotalCount"] = 1;
  body["PageSize"] = 1;
  body["PageIndex"] = 1;
  return json_reply(body);
}

ServiceReply fund_live(const ServiceRequest& request, std::int64_t now) {
  const Security* s = find_by_secid(request.param("secid"));
  if (!s) return json_reply({{"rc", 102}, {"data", nullptr}});
  const Quote q = quote(*s, now);
  ordered_json data;
  data["f43"] = round_to(q.price, decimals(*s));
  data["f57"] = s->code;
  data["f58"] = s->name;
  data["f124"] = q.trade_time;
  const std::string day = date_text(q.session_day);
  // The date as one integer, the dashes cut out: 2026-07-24 becomes 20260724.
  data["f297"] = std::stoi(day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2));
  data["f402"] = "-";
  if (s->kind == Kind::etf) {
    // The basket's value moves with the price, a few hundredths of a percent apart.
    const double premium = 0.01 + 0.07 * std::sin(static_cast<double>(q.trade_time) / 600.0);
    // The premium swings between -0.06 and 0.08 percent; at 0.08 a price of 4.000 gives 3.9968. It
    // depends on the trade time rather than the clock, so it stands still over lunch and after the
    // close together with the price.
    data["f441"] = round_to(q.price / (1.0 + premium / 100.0), 4);
  } else {
    data["f441"] = "-";
  }
  return json_reply({{"rc", 0}, {"data", data}});
}

std::string archive_reply(const std::string& name, const std::string& html) {
  // Dumping the HTML as a JSON string adds the quotes and escapes the ones inside, which also
  // makes it a valid string literal in the script this reply forms.
  ordered_json content = html;
  return "var " + name + "={ content:" + content.dump() + ",summary:\"\"};";
}

ServiceReply fund_size(const Security& s, const Fund& fund, std::int64_t now) {
  const std::int64_t end = quarter_end(now);
  // Asks for the quarter's end as seen from midnight in China on the end day. The market has not
  // opened then, so the session day is an earlier one, still inside the quarter that is closing:
  // from 31 March the answer is 31 December.
  const std::int64_t before = quarter_end(end * 86400 - 8 * 3600);
  std::string rows;
  // The factor 0.96 and the 4.17% printed in both rows belong together, since 1 / 0.96 is 1.0417;
  // change one and the other must follow.
  for (const auto& [day, assets] : {std::pair{end, fund.assets}, std::pair{before, fund.assets * 0.96}}) {
    // Hundreds of millions of yuan divided by yuan per unit give hundreds of millions of units, as
    // the column heading says: 4000 at a value of 4.0000 is 1000.00.
    const double units = assets / nav_on(s, day, now);
    rows += "<tr><td>" + date_text(day) + "</td><td>120.45</td><td>98.31</td><td>" + fixed(units, 2) +
            "</td><td><span>" + fixed(assets, 2) + "</span></td><td class='tor'>4.17%</td></tr>";
  }
  const std::string html =
      "<table class='w782 comm gmbd'><thead><tr><th>日期</th><th>期间申购（亿份）</th><th>期间赎回（亿份）</th>"
      "<th>期末总份额（亿份）</th><th>期末净资产（亿元）</th><th>净资产变动率</th></tr></thead><tbody>" +
      rows + "</tbody></table>";
  return reply_of(archive_reply("gmbd_apidata", html), "text/html; charset=utf-8");
}

// Ten stocks of the universe, the same for a fund on every call.
std::vector<const Security*> holdings_of(const Security& fund) {
  std::vector<std::pair<std::uint64_t, const Security*>> ranked;
  for (const auto& s : universe()) {
    if (s.kind != Kind::stock || s.market == "bj") continue;
    std::uint64_t h = 1469598103934665603ull;
    // Hashing the fund's code with the stock's gives each fund its own order of the same stocks.
    // Adding a stock to the universe can therefore push another out of a fund's ten.
    for (unsigned char c : std::string(fund.code) + std::string(s.code)) h = (h ^ c) * 1099511628211ull;
    ranked.emplace_back(h, &s);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<const Security*> out;
  for (std::size_t i = 0; i < 10 && i < ranked.size(); ++i) out.push_back(ranked[i].second);
  return out;
}

ServiceReply fund_holdings(const Security& s, const Fund& fund, std::int64_t now) {
  const std::int64_t end = quarter_end(now);
  std::string rows;
  double weight = 4.8;
  int rank = 1;
  for (const Security* stock : holdings_of(s)) {
    // A fund of 1000 with a weight of 4.8 percent holds 4.8e9 yuan. At a price of 10.00 that
    // prints as 48000.00 in ten thousands of shares and 480000.00 in ten thousands of yuan.
    const double value = fund.assets * 1e8 * weight / 100.0;  // yuan
    // The price is that of the quarter's end, the date printed in the heading, so the share counts
    // do not drift with the live market.
    const double price = close_on(*stock, end, now);
    rows += "<tr><td>" + std::to_string(rank) + "</td><td><a>" + std::string(stock->code) +
            "</a></td><td class='tol'><a>" + std::string(stock->name) +
            "</a></td><td class='tor'><span></span></td><td class='tor'><span></span></td>"
            "<td class='xglj'><a>变动详情</a></td><td class='tor'>" + fixed(weight, 2) + "%</td><td class='tor'>" +
            fixed(value / price / 1e4, 2) + "</td><td class='tor'>" + fixed(value / 1e4, 2) + "</td></tr>";
    // The weights shrink as 4.80, 4.13, 3.55 and so on, which keeps the list in falling order and
    // brings ten holdings to about 26.7 percent of the fund.
    weight *= 0.86;
    ++rank;
  }
  const std::string html =
      "<div class='box'><div class='boxitem w790'><h4 class='t'><label class='left'><a>" + std::string(s.name) +
      "</a></label><label class='right lab2 xq505'>来源：天天基金&nbsp;&nbsp;截止至：<font class='px12'>" +
      date_text(end) +
      "</font></label></h4><table class='w782 comm tzxq'><thead><tr><th class='first'>序号</th><th>股票代码</th>"
      "<th>股票名称</th><th class='tor'>最新价</th><th class='tor'>涨跌幅</th><th class='xglj'>相关资讯</th>"
      "<th class='tor'>占净值比例</th><th class='tor'>持股数（万股）</th><th class='tor'>持仓市值（万元）</th>"
      "</tr></thead><tbody>" +
      rows + "</tbody></table></div></div>";
  return reply_of(archive_reply("apidata", html), "text/html; charset=utf-8");
}

// The one archive page that depends neither on the clock nor on prices.
ServiceReply fund_fees(const Security& s, const Fund& fund) {
  const std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + std::string(s.name) + "(" + std::string(s.code) +
      ")费率</title></head>\n<body>\n<div class=\"boxitem w790\"><h4 class=\"t\"><label class=\"left\">运作费用"
      "</label></h4>\n<div class=\"box\"><table class=\"w770 comm jjfl\"><tbody>\n<tr><td class=\"th w110\">管理费率"
      "</td><td class=\"w135\">" + fixed(fund.management_fee, 2) + "%（每年）</td><td class=\"th w110\">托管费率</td>"
      "<td class=\"w135\">" + fixed(fund.custodian_fee, 2) + "%（每年）</td><td class=\"th w110\">销售服务费率</td>"
      "<td class=\"w135\">---</td></tr>\n</tbody></table></div></div>\n</body></html>\n";
  return reply_of(html, "text/html; charset=utf-8");
}

ServiceReply not_found(const std::string& what) {
  ServiceReply reply = reply_of("no demo data for " + what, "text/plain; charset=utf-8");
  reply.status = 404;
  return reply;
}

ServiceReply fund_archive(const ServiceRequest& request, std::int64_t now) {
  constexpr std::string_view fees_prefix = "/demo/eastmoney/fundf10/jjfl_";
  std::string code = request.param("code");
  // The fee page names its fund in the path, as in jjfl_510300.html, where the others use the code
  // parameter. The six characters after the prefix replace whatever that parameter held.
  if (request.path.starts_with(fees_prefix)) code = request.path.substr(fees_prefix.size(), 6);
  const Security* s = find_listed(code);
  const Fund* fund = find_fund(code);
  if (!s || !fund) return not_found(request.path);
  if (request.path.starts_with(fees_prefix)) return fund_fees(*s, *fund);
  if (request.param("type") == "gmbd") return fund_size(*s, *fund, now);
  if (request.param("type") == "jjcc") return fund_holdings(*s, *fund, now);
  return not_found(request.path);
}

// The manifest of the version that runs: there is nothing newer.
ServiceReply update_manifest(const ServiceRequest& request) {
  std::ifstream in(std::filesystem::path(TAVELUND_FAKES_DIR) / ".." / ".." / "config" / "app.json");
  // Parsing without exceptions turns an absent or malformed file into a value that is not an
  // object, and the version falls back to 0.0.0.
  const auto app = nlohmann::json::parse(in, nullptr, false);
  const std::string version = app.is_object() ? app.value("version", "0.0.0") : "0.0.0";
  // The download link is built from the host the client itself asked for, so it leads back to this
  // server whatever address and port it runs on.
  const std::string host = request.header("Host");
  ordered_json manifest;
  manifest["version"] = version;
  manifest["notes"] = "";
  manifest["pub_date"] = "2026-07-26T00:00:00Z";
  manifest["platforms"] = {{"linux-x86_64",
                            {{"url", "https://" + host + "/demo/update/releases/tavelund.tar.gz"}, {"signature", "-"}}}};
  return json_reply(manifest);
}

// The support image the page shows from the update host: a placeholder that
// says it is the demo's.
ServiceReply support_qr() {
  std::ifstream in(std::filesystem::path(TAVELUND_FAKES_DIR) / "fixtures" / "demo" / "support-qr.png", std::ios::binary);
  return reply_of(std::string(std::istreambuf_iterator<char>(in), {}), "image/png");
}

// POST /demo/_fake/clock {"now": Unix seconds}: the market stands at that
// moment until told otherwise ({"now": null}: the system clock again).
ServiceReply clock_control(const ServiceRequest& request) {
  if (request.method == "POST") {
    // This route is answered outside the try block of handle(), so malformed text must not throw
    // here; it parses to a value that fails the object test and gets the 400.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !(body["now"].is_number_integer() || body["now"].is_null())) {
      ServiceReply bad = json_reply({{"error", "expected {\"now\": Unix seconds or null}"}});
      bad.status = 400;
      return bad;
    }
    // Null is stored as 0, so sending 0 also returns to the system clock. The reply below reads
    // the clock after the change and thus confirms it.
    fixed_now = body["now"].is_null() ? 0 : body["now"].get<std::int64_t>();
  }
  return json_reply({{"now", now_seconds()}});
}

// GET /demo/_fake/served-quotes: {"quotes": n, "changes": n} since the start.
ServiceReply served_quotes_reply() {
  auto& served = served_quotes();
  // Held while both counters are read, so the pair belongs to one moment even when quotes are
  // being served on other threads.
  const std::lock_guard lock(served.mutex);
  return json_reply({{"quotes", served.quotes}, {"changes", served.changes}});
}

class DemoMarketService : public StatefulService {
 public:
  std::string prefix() const override { return "/demo"; }
  ServiceReply handle(const ServiceRequest& request) override {
    const std::string& path = request.path;
    if (path == "/demo/_fake/clock") return clock_control(request);
    if (path == "/demo/_fake/served-quotes") return served_quotes_reply();
    // Read once and handed down, so that every part of a reply describes the same moment even if
    // the clock is changed meanwhile. The two control routes above come first and do not need it.
    const std::int64_t now = now_seconds();
    try {
      if (path == "/demo/eastmoney/push2/api/qt/ulist.np/get") return quotes(request, now);
      if (path == "/demo/eastmoney/push2/api/qt/stock/get") return fund_live(request, now);
      if (path == "/demo/eastmoney/push2his/api/qt/stock/kline/get") return klines(request, now);
      if (path == "/demo/eastmoney/push2his/api/qt/stock/trends2/get") return trends(request, now);
      // Gets each request that matched none of the paths above, and an empty result means the path
      // is not one of its own, so the search goes on below.
      if (auto company = company_reply(request, now)) return std::move(*company);
      if (path == "/demo/eastmoney/searchapi/api/suggest/get") return suggestions(request);
      if (path == "/demo/eastmoney/np-anotice/api/security/ann") return announcement_list(request);
      if (path == "/demo/eastmoney/fundapi/f10/lsjz") return fund_nav(request, now);
      if (path.starts_with("/demo/eastmoney/fundf10/")) return fund_archive(request, now);
      if (path == "/demo/update/releases/latest.json") return update_manifest(request);
      if (path == "/demo/update/releases/support-qr.png") return support_qr();
    } catch (const std::exception& e) {
      // Covers what the handlers leave to throw, such as a limit that is not a number, so that a
      // bad parameter ends in a readable 400.
      ServiceReply bad = reply_of(std::string("bad demo request: ") + e.what(), "text/plain; charset=utf-8");
      bad.status = 400;
      return bad;
    }
    return not_found(path);
  }
};

// Runs during static initialisation, before any request can arrive. If this code sits in a static
// library, the linker takes it in only when something refers to it; a call to demo_market_settings
// does that and so brings the registration along.
const bool registered = register_stateful_service("demo-market", [] { return std::make_unique<DemoMarketService>(); });

}  // namespace

// Writes the same value as the HTTP clock route, so the later of the two wins. No value, or 0,
// means the system clock.
void demo::set_clock(std::optional<std::int64_t> now) { fixed_now = now.value_or(0); }
std::int64_t demo::market_now() { return now_seconds(); }

// Each base is the part of a path in handle() that comes before the service's own, so the two must
// change together: push2_base plus "/api/qt/ulist.np/get" is the quote route. The address passed
// in must not end in a slash, or the doubled slash would match no route.
std::map<std::string, std::string> demo_market_settings(const std::string& secure_base_url) {
  (void)registered;
  const std::string eastmoney = secure_base_url + "/demo/eastmoney";
  return {
      {"market.eastmoney.push2_base", eastmoney + "/push2"},
      {"market.eastmoney.history_base", eastmoney + "/push2his"},
      {"market.eastmoney.search_base", eastmoney + "/searchapi"},
      {"market.eastmoney.announcement_base", eastmoney + "/np-anotice"},
      {"market.eastmoney.fund_api_base", eastmoney + "/fundapi"},
      {"market.eastmoney.fund_archive_base", eastmoney + "/fundf10"},
      {"market.eastmoney.datacenter_base", eastmoney + "/datacenter"},
      {"market.eastmoney.securities_base", eastmoney + "/securities"},
      {"market.sina.finance_report_base", secure_base_url + "/demo/sina/finance"},
      {"updater.host", secure_base_url + "/demo/update"},
  };
}

// Adds a copy of each flag-list route in which the price alert flag is on. Only the name and the
// body differ from the source route; the other flags and the way the route matches carry over.
// Without such a route nothing is added, and a body that is not JSON throws.
void install_demo_feature_flags(HttpFake& fake) {
  for (const auto& route : fake.file_routes()) {
    if (route.name != "feature_flags.list") continue;
    auto body = nlohmann::ordered_json::parse(route.body);
    for (auto& flag : body["flags"]) {
      if (flag.value("key", "") == "features.priceAlert.enabled") flag["value"] = true;
    }
    Route demo = route;
    demo.name = "demo.feature_flags";
    demo.body = body.dump();
    fake.add_route(std::move(demo));
  }
}

}  // namespace tavelund::fakes
