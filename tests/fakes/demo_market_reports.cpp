// The demo market's company data in the formats of the services that carry
// it: Eastmoney's data centre (financial rows, valuation history, dividends,
// the dragon-tiger list), its securities service (main indicators), Sina's
// financial statements and Eastmoney's daily fund flows. Every figure comes
// from one set of accounts per stock (a function of its code and the
// period), priced by the same day bars as the quotes: the valuation is the
// day's close over the profit, the fund flows follow the day's moves.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/demo_market.hpp"

namespace tavelund::fakes::demo {
namespace {

using nlohmann::ordered_json;

// A fixed number in [0, 1) for a code and a purpose.
double unit(std::string_view code, std::string_view salt, std::int64_t n = 0) {
  // The same code, salt and n give the same number on every call, with no state kept between
  // calls. Changing a constant or the mixing order here changes the figures made from it
  // throughout these reports.
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ULL; };
  for (unsigned char c : code) mix(c);
  // The separator keeps the two texts apart: code "ab" with salt "c" would otherwise hash the same
  // bytes as code "a" with salt "bc".
  mix('|');
  for (unsigned char c : salt) mix(c);
  for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(n >> (8 * i)));
  // These shifts and the multiply spread the last bytes mixed in over the whole word, so that
  // neighbouring years or days do not give neighbouring results.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  // Dropping 11 bits leaves 53, as many as a double holds exactly, and the divisor is 2 to the
  // 53rd, so the result can be 0 but stays below 1.
  return static_cast<double>(h >> 11) / 9007199254740992.0;
}

double between(double low, double high, double u) { return low + (high - low) * u; }

// Halves round away from zero: 12.34567 to 4 places becomes 12.3457. The result is still a number;
// fixed() is the one to use where the reply wants text with its trailing zeros.
double round_to(double v, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(v * scale) / scale;
}

std::string fixed(double v, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, v);
  return text;
}

std::string compact_date(std::int64_t day) {
  std::string text = date_text(day);
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

std::string stamp(std::int64_t day) { return date_text(day) + " 00:00:00"; }

// Relies on date_text starting with a four-digit year.
int year_of(std::int64_t day) { return std::stoi(date_text(day).substr(0, 4)); }

// Days since 1970 by the clock at UTC+8. Division truncates towards zero, so a negative remainder
// takes one more day off: a shifted time of -1 second gives 0 - 1 = -1, the day before the epoch,
// not day 0.
std::int64_t china_today(std::int64_t now) { return (now + 8 * 3600) / 86400 - ((now + 8 * 3600) % 86400 < 0); }

// One report: the cumulative figures from the year's start to `end`.
struct Period {
  int year = 0;
  int quarter = 0;  // 1 to 4
  std::int64_t end = 0;
  // The day the report comes out. Until then published() leaves the period out, even though its
  // end has passed.
  std::int64_t notice = 0;
  const char* type() const { return quarter == 1 ? "一季报" : quarter == 2 ? "中报" : quarter == 3 ? "三季报" : "年报"; }
  std::string name() const { return std::to_string(year) + type(); }
};

// The quarter must be 1 to 4, as it indexes the table of quarter ends directly.
Period period_of(int year, int quarter) {
  static constexpr int kEnd[][2] = {{3, 31}, {6, 30}, {9, 30}, {12, 31}};
  Period p{year, quarter, day_of_date(year, kEnd[quarter - 1][0], kEnd[quarter - 1][1]), 0};
  // Gives 28 April, 28 August and 28 October for the first three quarters and 25 April of the next
  // year for the annual report. The annual report thus comes out three days before the next
  // first-quarter one, so publication order agrees with period order, which published() relies on
  // for newest first.
  p.notice = quarter == 4 ? day_of_date(year + 1, 4, 25) : p.end + (quarter == 2 ? 59 : 28);
  return p;
}

// The reports published by `now`, newest first.
std::vector<Period> published(std::int64_t now, std::size_t count) {
  const std::int64_t today = china_today(now);
  std::vector<Period> out;
  // Walks back from the current year, quarter 4 to 1, until enough reports are found. On 1 May
  // 2025 the first three tried are still unpublished, so the list starts with 2025 quarter 1, then
  // 2024 quarter 4. The search ends after 2001, so a large count can yield fewer reports than
  // asked; a stock's listing day plays no part here.
  for (int year = year_of(today); out.size() < count && year > 2000; --year) {
    for (int quarter = 4; quarter >= 1 && out.size() < count; --quarter) {
      const Period p = period_of(year, quarter);
      if (p.notice <= today) out.push_back(p);
    }
  }
  return out;
}

// Revenue to profit and the cash flows are cumulative from the start of the year, while the
// balance sheet figures stand at the period's end. The fields are plain doubles because the Sina
// tables reach them through pointers to members.
struct Accounts {
  double revenue, cost, selling, admin, research, finance, operating_profit, total_profit, tax, net_profit,
      parent_profit, deducted;
  double total_assets, current_assets, cash, receivable, inventory, goodwill, short_borrowing, long_borrowing,
      current_liabilities, total_liabilities, total_equity, parent_equity;
  double operating_cash, investing_cash, financing_cash, capex, cash_increase;
};

// A stock's business: its size from its price, its margins and growth from its code.
struct Company {
  // Held by reference, so a Company must not outlive the Security it was made from.
  const Security& s;
  // Members are initialised in this order, whatever order the constructor lists them in. shares
  // must stay ahead of annual_profit_2025 and net_margin ahead of gross_margin, since the later
  // ones are computed from the earlier.
  double shares, annual_profit_2025, net_margin, gross_margin, growth, asset_years, debt_ratio, cash_ratio, payout;

  // Profit is worked back from the price: a level of 10 with 2e9 shares and a price-to-earnings
  // ratio of 20 gives 1e9 a year. The gross margin is built on top of the net one, with a gap of
  // at least 0.12. That gap keeps the expenses in at() positive: at a net margin of 0.36 barely
  // 0.012 of revenue is left for them, so widening these ranges needs that sum checked again.
  explicit Company(const Security& security)
      : s(security),
        shares(between(0.8e9, 18e9, unit(s.code, "shares"))),
        annual_profit_2025(s.level * shares / between(9, 38, unit(s.code, "pe"))),
        net_margin(between(0.07, 0.36, unit(s.code, "net margin"))),
        gross_margin(std::min(0.92, net_margin + between(0.12, 0.42, unit(s.code, "gross margin")))),
        growth(between(-0.04, 0.22, unit(s.code, "growth"))),
        asset_years(between(1.3, 3.2, unit(s.code, "assets"))),
        debt_ratio(between(0.22, 0.68, unit(s.code, "debt"))),
        cash_ratio(between(0.8, 1.35, unit(s.code, "cash"))),
        payout(between(0.25, 0.6, unit(s.code, "payout"))) {}

  double annual_revenue(int year) const {
    // Compound growth counted from 2025, so the exponent is negative for earlier years, times a
    // yearly wobble of up to 2.5% either way that is fixed for the code and year.
    const double trend = std::pow(1 + growth, year - 2025) * (1 + 0.05 * (unit(s.code, "year", year) - 0.5));
    // Undoes the steps in at(), which multiplies by the net margin and then by 0.96 for the
    // parent's part. Apart from the two wobbles, the 2025 annual report therefore lands on
    // annual_profit_2025.
    return annual_profit_2025 / 0.96 / net_margin * trend;
  }

  // Builds the statements from the year's revenue downwards, each figure from ones set earlier, so
  // the order of the lines matters and the totals agree with their parts.
  Accounts at(const Period& p) const {
    // The part of the year's revenue earned by the end of each quarter. The values are cumulative
    // and must rise to 1.0, which makes the annual report equal the full year.
    static constexpr double kShare[] = {0.235, 0.485, 0.74, 1.0};
    Accounts a{};
    const double annual = annual_revenue(p.year);
    a.revenue = annual * kShare[p.quarter - 1];
    // The net margin moves by up to 3% of itself from report to report. The year and quarter are
    // packed into one number, such as 20253, so each report draws its own value.
    const double margin = net_margin * (1 + 0.06 * (unit(s.code, "margin", p.year * 10 + p.quarter) - 0.5));
    a.cost = a.revenue * (1 - gross_margin);
    // Dividing by 0.8 makes room for the 20% tax taken below. With revenue 100 and margin 0.2,
    // total profit is 25, tax 5 and net profit 20, which is the margin again.
    a.total_profit = a.revenue * margin / 0.8;
    a.operating_profit = a.total_profit * 1.01;
    // The expenses are whatever is left between gross and operating profit, and the four shares
    // below add up to 1, so the income statement balances. With revenue 100, cost 55 and operating
    // profit 25.25, they total 19.75, of which selling takes 7.9.
    const double expenses = a.revenue - a.cost - a.operating_profit;
    a.selling = expenses * 0.4, a.admin = expenses * 0.3, a.research = expenses * 0.2, a.finance = expenses * 0.1;
    a.tax = a.total_profit * 0.2;
    a.net_profit = a.total_profit - a.tax;
    a.parent_profit = a.net_profit * 0.96;
    a.deducted = a.parent_profit * 0.98;
    // Assets follow the full year's revenue, not the cumulative figure, so a first-quarter balance
    // sheet is not a quarter of the size; it only grows by 1.5% of the base per quarter.
    a.total_assets = annual * asset_years * (1 + 0.015 * p.quarter);
    a.total_liabilities = a.total_assets * debt_ratio;
    // Equity is the remainder, which keeps assets equal to liabilities plus equity. The items
    // below are fractions of these totals and stay within them: cash, receivables and inventory
    // make 0.34 of assets against 0.5 for current assets.
    a.total_equity = a.total_assets - a.total_liabilities;
    a.parent_equity = a.total_equity * 0.95;
    a.current_assets = a.total_assets * 0.5;
    a.cash = a.total_assets * 0.18;
    a.receivable = a.total_assets * 0.07;
    a.inventory = a.total_assets * 0.09;
    a.goodwill = a.total_assets * 0.01;
    a.current_liabilities = a.total_liabilities * 0.65;
    a.short_borrowing = a.total_liabilities * 0.08;
    a.long_borrowing = a.total_liabilities * 0.15;
    a.operating_cash = a.net_profit * cash_ratio;
    a.capex = a.revenue * 0.06;
    // Outflows are negative here, while capex itself stays positive because it is reported as an
    // amount paid.
    a.investing_cash = -a.capex * 1.3;
    a.financing_cash = -a.net_profit * 0.35;
    a.cash_increase = a.operating_cash + a.investing_cash + a.financing_cash;
    return a;
  }

  // The same quarter a year earlier, so that cumulative figures covering equally long stretches
  // are compared.
  Accounts year_before(const Period& p) const { return at(period_of(p.year - 1, p.quarter)); }
  double eps(const Period& p) const { return at(p).parent_profit / shares; }
};

// A percentage: 110 against 100 gives 10. Sina's year-on-year field is a plain fraction and is
// worked out separately in sina_items.
double yoy_percent(double now, double before) { return round_to((now / before - 1) * 100, 4); }

std::string secucode(const Security& s) {
  std::string out(s.code);
  // Any market other than sh and sz takes the .BJ suffix.
  return out + (s.market == "sh" ? ".SH" : s.market == "sz" ? ".SZ" : ".BJ");
}

// A stock (no fund, no index) by the code inside a filter such as
// (SECUCODE="000001.SZ") or a Sina paper code such as "sz000001".
const Security* stock_in(std::string_view text) {
  // The first stock in universe() order whose code occurs anywhere in the text wins; the market
  // part of the text is not compared. The pointer returned leads into universe(), so callers hold
  // it without owning it.
  for (const auto& s : universe()) {
    if (s.kind == Kind::stock && text.find(s.code) != std::string_view::npos) return &s;
  }
  return nullptr;
}

std::size_t count_param(const ServiceRequest& request, const char* name, std::size_t fallback) {
  try {
    const auto text = request.param(name);
    // A count of 0 becomes 1 and 9999 becomes 5000. Text with no leading number makes stoul throw
    // and so falls back, while "20abc" reads as 20.
    return text.empty() ? fallback : std::clamp<std::size_t>(std::stoul(text), 1, 5000);
  } catch (const std::exception&) {
    return fallback;
  }
}

ServiceReply json_reply(const ordered_json& body) {
  ServiceReply reply;
  reply.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  reply.body = body.dump();
  return reply;
}

// The data centre's envelope; no rows is its "返回数据为空" answer.
ServiceReply datacenter_reply(const ordered_json& rows) {
  // An unknown stock or report name also arrives here as an empty array, so callers need no error
  // reply of their own.
  if (rows.empty()) {
    return json_reply({{"version", nullptr}, {"result", nullptr}, {"success", false}, {"message", "返回数据为空"},
                       {"code", 9201}});
  }
  return json_reply({{"version", "demo"},
                     {"result", {{"pages", 1}, {"data", rows}, {"count", rows.size()}}},
                     {"success", true},
                     {"message", "ok"},
                     {"code", 0}});
}

ordered_json indicator_row(const Company& c, const Period& p) {
  // Both sets of accounts are computed afresh; the earlier one serves only the two year-on-year
  // fields.
  const Accounts a = c.at(p), before = c.year_before(p);
  ordered_json row;
  row["SECUCODE"] = secucode(c.s);
  row["SECURITY_CODE"] = c.s.code;
  row["SECURITY_NAME_ABBR"] = c.s.name;
  row["REPORT_DATE"] = stamp(p.end);
  row["REPORT_TYPE"] = p.type();
  row["REPORT_DATE_NAME"] = p.name();
  row["NOTICE_DATE"] = stamp(p.notice);
  row["CURRENCY"] = "CNY";
  row["TOTALOPERATEREVE"] = round_to(a.revenue, 2);
  row["TOTALOPERATEREVETZ"] = yoy_percent(a.revenue, before.revenue);
  row["PARENTNETPROFIT"] = round_to(a.parent_profit, 2);
  row["PARENTNETPROFITTZ"] = yoy_percent(a.parent_profit, before.parent_profit);
  row["KCFJCXSYJLR"] = round_to(a.deducted, 2);
  row["EPSJB"] = round_to(a.parent_profit / c.shares, 4);
  // Return on equity in percent, from the profit so far this year and not annualised, so a
  // first-quarter figure is far below the annual one.
  row["ROEJQ"] = round_to(a.parent_profit / a.parent_equity * 100, 4);
  // The capital here is equity plus both borrowings; other liabilities are left out.
  row["ROIC"] = round_to(a.net_profit / (a.total_equity + a.long_borrowing + a.short_borrowing) * 100, 4);
  row["ZZCJLL"] = round_to(a.net_profit / a.total_assets * 100, 4);
  row["XSMLL"] = round_to((a.revenue - a.cost) / a.revenue * 100, 4);
  row["XSJLL"] = round_to(a.net_profit / a.revenue * 100, 4);
  // This and the next three are plain ratios, not percentages. ZCFZL after them is a percentage
  // again, and LD and SD are ratios.
  row["TOAZZL"] = round_to(a.revenue / a.total_assets, 4);
  row["QYCS"] = round_to(a.total_assets / a.total_equity, 4);
  row["NCO_NETPROFIT"] = round_to(a.operating_cash / a.net_profit, 4);
  row["JYXJLYYSR"] = round_to(a.operating_cash / a.revenue, 4);
  row["ZCFZL"] = round_to(a.total_liabilities / a.total_assets * 100, 4);
  // With a debt ratio of 0.4, current liabilities are 0.26 of assets, so this is 0.5 / 0.26 =
  // 1.9231 and SD, without the inventory of 0.09, is 0.41 / 0.26 = 1.5769.
  row["LD"] = round_to(a.current_assets / a.current_liabilities, 4);
  row["SD"] = round_to((a.current_assets - a.inventory) / a.current_liabilities, 4);
  return row;
}

// The close and the change of every day bar, newest first.
struct DayMove {
  Bar bar;
  // Against the close of the bar before, in percent: 10 to 10.5 is 5.
  double change_percent;
};
std::vector<DayMove> moves(const Security& s, std::int64_t now) {
  const auto bars = day_bars(s, now);
  std::vector<DayMove> out;
  // The test runs before the decrement, so three bars give i = 2 and then 1. The oldest bar has no
  // close before it and serves only as the base of the next one; with one bar or none the result
  // is empty.
  for (std::size_t i = bars.size(); i-- > 1;) {
    out.push_back({bars[i], (bars[i].close / bars[i - 1].close - 1) * 100});
  }
  return out;
}

ordered_json valuation_rows(const Security& s, std::size_t count, std::int64_t now) {
  const Company c(s);
  ordered_json rows = ordered_json::array();
  for (const auto& move : moves(s, now)) {
    // The moves come newest first, so stopping here keeps the most recent days.
    if (rows.size() == count) break;
    // Trailing profit: the last year reported by that day.
    const int year = year_of(move.bar.day) - (move.bar.day < day_of_date(year_of(move.bar.day), 4, 25) ? 2 : 1);
    // A bar of 24 April 2025 uses the 2023 accounts and one of 25 April those of 2024. That switch
    // day must match the annual notice day in period_of. The profit is a full year's, so between
    // switches the ratio moves with the close alone.
    const double profit = c.at(period_of(year, 4)).parent_profit;
    const double cap = move.bar.close * c.shares;
    ordered_json row;
    row["SECURITY_CODE"] = s.code;
    row["SECUCODE"] = secucode(s);
    row["SECURITY_NAME_ABBR"] = s.name;
    row["TRADE_DATE"] = stamp(move.bar.day);
    row["CLOSE_PRICE"] = move.bar.close;
    row["PE_TTM"] = round_to(cap / profit, 4);
    row["PB_MRQ"] = round_to(cap / c.at(period_of(year, 4)).parent_equity, 4);
    row["TOTAL_MARKET_CAP"] = std::round(cap);
    rows.push_back(std::move(row));
  }
  return rows;
}

ordered_json dividend_rows(const Security& s, std::size_t count, std::int64_t now) {
  const Company c(s);
  const std::int64_t today = china_today(now);
  ordered_json rows = ordered_json::array();
  // Only one report in four is annual, so 4 * count + 4 consecutive quarters cover the annual
  // reports wanted with one to spare.
  for (const auto& p : published(now, 4 * count + 4)) {
    if (p.quarter != 4 || rows.size() == count || p.year < year_of(s.listed_day)) continue;
    const double eps = c.eps(p);
    // Dividends are quoted per ten shares: earnings of 1.2 a share at a payout of 0.4 give 4.80.
    const double per_ten = round_to(eps * c.payout * 10, 2);
    // Shares go ex-dividend on 10 July after the year reported. Between the notice on 25 April and
    // that day the row is still a plan, with both later dates null.
    const std::int64_t ex_day = day_of_date(p.year + 1, 7, 10);
    const auto days = day_bars(s, now);
    // Searching from the newest bar back finds the last close on or before the notice day, even
    // when that day had no trading. If the bars start later than that, there is no price and the
    // yield is null.
    const auto priced = std::find_if(days.rbegin(), days.rend(), [&](const Bar& b) { return b.day <= p.notice; });
    ordered_json row;
    row["SECURITY_CODE"] = s.code;
    row["SECURITY_NAME_ABBR"] = s.name;
    row["REPORT_DATE"] = stamp(p.end);
    row["PLAN_NOTICE_DATE"] = stamp(p.notice);
    row["NOTICE_DATE"] = ex_day <= today ? ordered_json(stamp(ex_day - 7)) : ordered_json(nullptr);
    row["EX_DIVIDEND_DATE"] = ex_day <= today ? ordered_json(stamp(ex_day)) : ordered_json(nullptr);
    row["ASSIGN_PROGRESS"] = ex_day <= today ? "实施分配" : "股东大会预案";
    row["IMPL_PLAN_PROFILE"] = "10派" + fixed(per_ten, 2) + "元(含税)";
    row["PRETAX_BONUS_RMB"] = per_ten;
    // The yield is a fraction per share, hence the division by ten: 4.80 per ten shares at a close
    // of 16 gives 0.03.
    row["DIVIDENT_RATIO"] = priced == days.rend() ? ordered_json(nullptr)
                                                  : ordered_json(round_to(per_ten / 10 / priced->close, 6));
    row["BASIC_EPS"] = round_to(eps, 4);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Days whose move reached six tenths of the limit, as the exchanges list them.
ordered_json dragon_tiger_rows(const Security& s, std::size_t count, std::int64_t now) {
  // daily_limit is a fraction and the moves are in percent, so a limit of 0.10 gives a threshold
  // of 6.
  const double threshold = daily_limit(s) * 100 * 0.6;
  const char* board = s.market == "sh" ? "上交所主板" : s.market == "sz" ? "深交所主板" : "北交所";
  ordered_json rows = ordered_json::array();
  for (const auto& move : moves(s, now)) {
    if (rows.size() == count) break;
    // Quiet days are skipped without counting, so count limits the rows listed and not the days
    // looked at.
    if (std::abs(move.change_percent) < threshold) continue;
    const bool up = move.change_percent > 0;
    // On a rise with a turnover of 1e9 the buyers take 160 million and the sellers 70 million: net
    // 90 million, total 230 million. A fall swaps the two, which turns the net negative.
    const double buy = move.bar.amount * (up ? 0.16 : 0.07), sell = move.bar.amount * (up ? 0.07 : 0.16);
    ordered_json row;
    row["SECURITY_CODE"] = s.code;
    row["SECUCODE"] = secucode(s);
    row["SECURITY_NAME_ABBR"] = s.name;
    row["TRADE_DATE"] = stamp(move.bar.day);
    row["EXPLAIN"] = up ? "机构买入，游资跟进" : "机构卖出，游资接盘";
    row["CLOSE_PRICE"] = move.bar.close;
    row["CHANGE_RATE"] = round_to(move.change_percent, 4);
    row["BILLBOARD_NET_AMT"] = std::round(buy - sell);
    row["BILLBOARD_BUY_AMT"] = std::round(buy);
    row["BILLBOARD_SELL_AMT"] = std::round(sell);
    row["BILLBOARD_DEAL_AMT"] = std::round(buy + sell);
    row["EXPLANATION"] = std::string(up ? "日涨幅偏离值达到" : "日跌幅偏离值达到") + fixed(threshold, 0) + "%的前5只证券";
    row["TRADE_MARKET"] = board;
    rows.push_back(std::move(row));
  }
  return rows;
}

ServiceReply datacenter(const ServiceRequest& request, std::int64_t now) {
  const Security* s = stock_in(request.param("filter"));
  const auto report = request.param("reportName");
  const std::size_t count = count_param(request, "pageSize", 10);
  // Checked before the report name, as the builders below dereference the stock.
  if (!s) return datacenter_reply(ordered_json::array());
  if (report == "RPT_F10_FINANCE_MAINFINADATA") {
    ordered_json rows = ordered_json::array();
    for (const auto& p : published(now, count)) rows.push_back(indicator_row(Company(*s), p));
    return datacenter_reply(rows);
  }
  if (report == "RPT_VALUEANALYSIS_DET") return datacenter_reply(valuation_rows(*s, count, now));
  if (report == "RPT_SHAREBONUS_DET") return datacenter_reply(dividend_rows(*s, count, now));
  if (report == "RPT_DAILYBILLBOARD_DETAILSNEW") {
    // An empty list must not go through datacenter_reply, which would turn it into a failure with
    // code 9201.
    const auto rows = dragon_tiger_rows(*s, count, now);
    // The list's answer for a stock that never made it: success, no rows.
    if (rows.empty()) return json_reply({{"result", {{"pages", 0}, {"data", ordered_json::array()}, {"count", 0}}},
                                         {"success", true}, {"code", 0}});
    return datacenter_reply(rows);
  }
  return datacenter_reply(ordered_json::array());
}

// Serves the same indicator rows as the data centre, but reads the report name from "type" and the
// count from "ps", with a default of 12 instead of 10.
ServiceReply securities(const ServiceRequest& request, std::int64_t now) {
  const Security* s = stock_in(request.param("filter"));
  ordered_json rows = ordered_json::array();
  if (s && request.param("type") == "RPT_F10_FINANCE_MAINFINADATA") {
    for (const auto& p : published(now, count_param(request, "ps", 12))) rows.push_back(indicator_row(Company(*s), p));
  }
  return datacenter_reply(rows);
}

struct Item {
  const char* field;
  const char* title;
  // Says which figure of Accounts the row shows, which lets sina_items fill any of the statements
  // from a table alone.
  double Accounts::*value;
  // Whether the row carries a year-on-year change; if not, the field is sent as null.
  bool yoy;
};

ordered_json sina_items(const Company& c, const Period& p, std::span<const Item> items) {
  const Accounts a = c.at(p), before = c.year_before(p);
  ordered_json out = ordered_json::array();
  for (const auto& item : items) {
    ordered_json row;
    row["item_field"] = item.field;
    row["item_title"] = item.title;
    // The value goes out as text with two decimals, while the year-on-year change below is a
    // number: 110 against 100 gives 0.1.
    row["item_value"] = fixed(a.*item.value, 2);
    row["item_display_type"] = 1;
    row["item_precision"] = "2";
    row["item_tongbi"] = item.yoy ? ordered_json(round_to(a.*item.value / (before.*item.value) - 1, 4)) : nullptr;
    out.push_back(std::move(row));
  }
  return out;
}

// For figures that are not fields of Accounts; the caller computes the value and scales it to
// percent where needed.
ordered_json sina_ratio(const char* field, const char* title, double value) {
  return {{"item_field", field}, {"item_title", title}, {"item_value", fixed(value, 4)}, {"item_display_type", 1},
          {"item_precision", "4"}, {"item_tongbi", nullptr}};
}

ServiceReply sina_report(const ServiceRequest& request, std::int64_t now) {
  using A = Accounts;
  static constexpr Item kBalance[] = {
      {"CURFDS", "货币资金", &A::cash, false},          {"ACCORECE", "应收账款", &A::receivable, false},
      {"INVE", "存货", &A::inventory, false},           {"TOTCURRASSET", "流动资产合计", &A::current_assets, false},
      {"GOODWILL", "商誉", &A::goodwill, false},        {"TOTASSET", "资产总计", &A::total_assets, true},
      {"SHORTTERMBORR", "短期借款", &A::short_borrowing, false}, {"LONGBORR", "长期借款", &A::long_borrowing, false},
      {"TOTALCURRLIAB", "流动负债合计", &A::current_liabilities, false},
      {"TOTLIAB", "负债合计", &A::total_liabilities, true},
      {"PARESHARRIGH", "归属于母公司股东权益合计", &A::parent_equity, true},
      {"RIGHAGGR", "所有者权益合计", &A::total_equity, true}};
  static constexpr Item kIncome[] = {
      {"BIZTOTINCO", "营业总收入", &A::revenue, true},   {"BIZINCO", "营业收入", &A::revenue, true},
      {"BIZCOST", "营业成本", &A::cost, false},          {"SALESEXPE", "销售费用", &A::selling, false},
      {"MANAEXPE", "管理费用", &A::admin, false},        {"DEVEEXPE", "研发费用", &A::research, false},
      {"FINEXPE", "财务费用", &A::finance, false},       {"PERPROFIT", "营业利润", &A::operating_profit, true},
      {"TOTPROFIT", "利润总额", &A::total_profit, true}, {"INCOTAXEXPE", "所得税费用", &A::tax, false},
      {"NETPROFIT", "净利润", &A::net_profit, true},     {"PARENETP", "归属于母公司所有者的净利润", &A::parent_profit, true}};
  static constexpr Item kCash[] = {{"MANANETR", "经营活动产生的现金流量净额", &A::operating_cash, false},
                                   {"INVNETCASHFLOW", "投资活动产生的现金流量净额", &A::investing_cash, false},
                                   {"FINNETCFLOW", "筹资活动产生的现金流量净额", &A::financing_cash, false},
                                   {"ACQUASSETCASH", "购建固定资产、无形资产和其他长期资产支付的现金", &A::capex, false},
                                   {"CASHNETR", "现金及现金等价物净增加额", &A::cash_increase, false}};
  static constexpr Item kKeyIncome[] = {{"BIZTOTINCO", "营业总收入", &A::revenue, true},
                                        {"PARENETP", "归母净利润", &A::parent_profit, true},
                                        {"MANANETR", "经营现金流量净额", &A::operating_cash, false}};
  const Security* s = stock_in(request.param("paperCode"));
  const auto source = request.param("source");
  ordered_json reply;
  // An unknown source is turned away here together with an unknown stock, so one of the four
  // branches in the loop below is sure to fill items.
  if (!s || (source != "fzb" && source != "lrb" && source != "llb" && source != "gjzb")) {
    reply["result"] = {{"status", {{"code", 1}, {"msg", "无数据"}}}, {"data", nullptr}};
    return json_reply(reply);
  }
  const Company c(*s);
  const auto periods = published(now, count_param(request, "num", 12));
  // The dates and the keyed reports are filled in the same pass. An ordered_json object keeps
  // insertion order, so both run newest first.
  ordered_json dates = ordered_json::array(), list = ordered_json::object();
  for (const auto& p : periods) {
    dates.push_back({{"date_value", compact_date(p.end)}, {"date_description", p.name()}, {"date_type", p.quarter}});
    ordered_json items;
    if (source == "fzb") items = sina_items(c, p, kBalance);
    if (source == "lrb") items = sina_items(c, p, kIncome);
    if (source == "llb") items = sina_items(c, p, kCash);
    if (source == "gjzb") {
      const Accounts a = c.at(p);
      // The table rows come first and the computed ratios are appended; assigning items later
      // would drop them.
      items = sina_items(c, p, kKeyIncome);
      items.push_back(sina_ratio("EPSBASIC", "基本每股收益", a.parent_profit / c.shares));
      items.push_back(sina_ratio("ROEWEIGHTED", "净资产收益率(加权)", a.parent_profit / a.parent_equity * 100));
      items.push_back(sina_ratio("ROA", "总资产报酬率", a.net_profit / a.total_assets * 100));
      items.push_back(sina_ratio("SGPMARGIN", "销售毛利率", (a.revenue - a.cost) / a.revenue * 100));
      items.push_back(sina_ratio("SNPMARGINCONMS", "销售净利率", a.net_profit / a.revenue * 100));
      items.push_back(sina_ratio("ASSLIABRT", "资产负债率", a.total_liabilities / a.total_assets * 100));
    }
    // The key has to be the same text as date_value above, since that is what links a listed date
    // to its report.
    list[compact_date(p.end)] = {{"rType", "合并期末"},       {"rCurrency", "CNY"},
                                 {"data_source", "定期报告"}, {"is_audit", p.quarter == 4 ? "是" : "否"},
                                 {"publish_date", compact_date(p.notice)}, {"is_exist_yoy", true},
                                 {"data", items}};
  }
  reply["result"] = {{"status", {{"code", 0}, {"msg", ""}}},
                     {"data", {{"report_date", dates}, {"report_count", std::to_string(periods.size())},
                               {"report_type", "0"}, {"report_list", list}}}};
  return json_reply(reply);
}

// Money into and out of the stock by order size: the large orders lean the
// way the day moved.
ServiceReply fund_flow(const ServiceRequest& request, std::int64_t now) {
  const Security* s = find_by_secid(request.param("secid"));
  // Funds are accepted here, unlike in the company reports. An index or unknown id still gets rc
  // 0, with null data.
  if (!s || s->kind == Kind::index) return json_reply({{"rc", 0}, {"data", nullptr}});
  const std::size_t count = count_param(request, "lmt", 10);
  auto days = moves(*s, now);
  // The cut comes before the reversal: the moves are newest first, so this keeps the latest days
  // and then puts them oldest first. Swapping the steps would keep the oldest days instead.
  if (days.size() > count) days.resize(count);
  std::reverse(days.begin(), days.end());
  ordered_json rows = ordered_json::array();
  for (const auto& move : days) {
    const double lean = move.change_percent / (daily_limit(*s) * 100);
    // A rise of 5% under a 10% limit gives a lean of 0.5 and so 6% of the turnover, shifted by up
    // to 2% either way by a value fixed for the code and day. On a nearly flat day that shift can
    // decide the sign.
    const double main = move.bar.amount * (0.12 * lean + 0.04 * (unit(s->code, "flow", move.bar.day) - 0.5));
    // The two large sizes add up to main and the two smaller ones to its opposite, so the four
    // flows cancel out.
    const double super_large = main * 0.6, large = main * 0.4, medium = -main * 0.45, small = -main * 0.55;
    auto ratio = [&](double v) { return fixed(v / move.bar.amount * 100, 2); };
    // The fields are read by position: date, five amounts, the same five as percentages of
    // turnover, close, change and two constant zeros. The order main, small, medium, large, super
    // large must be the same in both groups.
    rows.push_back(date_text(move.bar.day) + "," + fixed(main, 1) + "," + fixed(small, 1) + "," + fixed(medium, 1) +
                   "," + fixed(large, 1) + "," + fixed(super_large, 1) + "," + ratio(main) + "," + ratio(small) +
                   "," + ratio(medium) + "," + ratio(large) + "," + ratio(super_large) + "," +
                   fixed(move.bar.close, s->kind == Kind::etf ? 3 : 2) + "," + fixed(move.change_percent, 2) +
                   ",0.00,0.00");
  }
  ordered_json data;
  data["code"] = s->code;
  // The same 1 and 0 that stand before the dot in a secid.
  data["market"] = s->market == "sh" ? 1 : 0;
  data["name"] = s->name;
  data["klines"] = rows;
  return json_reply({{"rc", 0}, {"data", data}});
}

}  // namespace

// Paths are compared whole. An empty optional means the path is none of these four; a known path
// with an unknown stock still gets a reply in its service's own format.
std::optional<ServiceReply> company_reply(const ServiceRequest& request, std::int64_t now) {
  const std::string& path = request.path;
  if (path == "/demo/eastmoney/datacenter/api/data/v1/get") return datacenter(request, now);
  if (path == "/demo/eastmoney/securities/securities/api/data/get") return securities(request, now);
  if (path == "/demo/sina/finance/cn/api/openapi.php/CompanyFinanceService.getFinanceReport2022") {
    return sina_report(request, now);
  }
  if (path == "/demo/eastmoney/push2his/api/qt/stock/fflow/daykline/get") return fund_flow(request, now);
  return std::nullopt;
}

}  // namespace tavelund::fakes::demo
