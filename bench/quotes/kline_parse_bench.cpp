// Parsing a 500-bar K-line reply of each provider (the reply already read as
// JSON; the chain's JSON reading is part of the HTTP access layer).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "quotes/kline/kline_parsers.hpp"

namespace {

using nlohmann::json;
// Every reply builder makes this many rows and run() expects as many bars back, so a parser that
// drops or merges rows shows up as an error.
constexpr int kBars = 500;
constexpr std::int64_t kFirstDay = 19000;  // days since 1970-01-01

// For example 19000 becomes 738468 after the shift below, which gives era 5, day 7983 of the era,
// year 21, day 313 and month index 10, and so 2022-01-08.
std::string date_text(std::int64_t days) {
  // Civil date from days (H. Hinnant's civil_from_days).
  days += 719468;
  // The shift makes day 0 the first of March of year 0, so a leap day falls at the end of its
  // year. Division truncates toward zero, hence the correction that rounds negative days down to
  // the right 400-year era of 146097 days.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

market::AssetKey ashare() {
  market::AssetKey a;
  a.market = "sh";
  a.symbol = "600519";
  a.instrument_type = "stock";
  a.currency = "CNY";
  a.provider_ids.eastmoney = "1.600519";
  return a;
}

// Each row is one comma-joined string. Row 0 starts
// "2022-01-08,1600.00,1601.00,1603.00,1598.00,20000,3200000000.00", the amount being 20000 * 100 *
// 1600. Days run on without skipping weekends, so no date repeats.
json eastmoney_reply() {
  json rows = json::array();
  for (int i = 0; i < kBars; ++i) {
    const double p = 1600 + i * 0.5;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s,%.2f,%.2f,%.2f,%.2f,%d,%.2f,1.59,0.50,8.10,0.21", date_text(kFirstDay + i).c_str(),
                  p, p + 1, p + 3, p - 2, 20000 + i, (20000 + i) * 100.0 * p);
    rows.push_back(buf);
  }
  return {{"rc", 0}, {"data", {{"code", "600519"}, {"market", 1}, {"name", "贵州茅台"}, {"klines", rows}}}};
}

// Here a row is an array of strings instead of one joined string, and std::to_string writes six
// decimals, as in "1600.000000".
json tencent_reply() {
  json rows = json::array();
  for (int i = 0; i < kBars; ++i) {
    const double p = 1600 + i * 0.5;
    rows.push_back({date_text(kFirstDay + i), std::to_string(p), std::to_string(p + 1), std::to_string(p + 3),
                    std::to_string(p - 2), std::to_string(20000 + i) + ".000"});
  }
  return {{"code", 0}, {"data", {{"sh600519", {{"qfqday", rows}}}}}};
}

// Volume and amount are running totals over the rows, unlike the per-row figures of the daily
// replies. Row 0 is "093000 1690.00 100 16900000.00".
json tencent_minute_reply() {
  json rows = json::array();
  long long volume = 0;
  double amount = 0;
  for (int i = 0; i < kBars; ++i) {
    const double p = 1690 + (i % 40) * 0.25;
    volume += 100 + i % 17;
    amount += (100 + i % 17) * 100.0 * p;
    char buf[96];
    // With 500 rows the stamps run from 09:30 to 17:49 and the seconds stay 00; i / 600 would tell
    // rows apart only from the 601st on.
    const int minute = 9 * 60 + 30 + i % 600;  // distinct stamps within one day
    std::snprintf(buf, sizeof buf, "%02d%02d%02d %.2f %lld %.2f", minute / 60 % 24, minute % 60, i / 600, p, volume,
                  amount);
    rows.push_back(buf);
  }
  return {{"code", 0}, {"data", {{"sh600519", {{"data", {{"date", "20240105"}, {"data", rows}}}}}}}};
}

// The values lie in parallel arrays, so index i must mean the same bar in all six.
json yahoo_reply() {
  json ts = json::array(), o = json::array(), h = json::array(), l = json::array(), c = json::array(),
       v = json::array();
  for (int i = 0; i < kBars; ++i) {
    const double p = 180 + i * 0.1;
    ts.push_back(1600000000LL + i * 86400LL);
    o.push_back(p);
    h.push_back(p + 2);
    l.push_back(p - 1);
    c.push_back(p + 0.5);
    v.push_back(50000000 + i);
  }
  // The extra braces around the "meta" and "open" objects make "result" and "quote" one-element
  // arrays; without them they would be plain objects.
  return {{"chart",
           {{"result",
             {{{"meta", {{"symbol", "AAPL"}}},
               {"timestamp", ts},
               {"indicators", {{"quote", {{{"open", o}, {"high", h}, {"low", l}, {"close", c}, {"volume", v}}}}}}}}}}}};
}

// The parser comes in as a callable, so the caller decides what is timed: whatever its lambda does
// is measured, and what it captures is prepared beforehand.
template <class Parse>
void run(benchmark::State& state, Parse parse) {
  for (auto _ : state) {
    auto bars = parse();
    if (!bars || bars->size() != kBars) state.SkipWithError(bars ? "wrong bar count" : bars.error().c_str());
    benchmark::DoNotOptimize(bars);
  }
  // Counts bars, so the report gives bars per second.
  state.SetItemsProcessed(state.iterations() * kBars);
}

void BM_EastmoneyDay500(benchmark::State& state) {
  const json reply = eastmoney_reply();
  const auto asset = ashare();
  run(state, [&] { return quotes::parse_eastmoney_rows(reply, "klines", asset, "1.600519"); });
}

void BM_TencentDay500(benchmark::State& state) {
  const json reply = tencent_reply();
  const auto asset = ashare();
  run(state, [&] { return quotes::parse_tencent_period(reply, "sh600519", quotes::KlinePeriod::Day, asset); });
}

void BM_TencentMinute500(benchmark::State& state) {
  const json reply = tencent_minute_reply();
  const auto asset = ashare();
  run(state, [&] { return quotes::parse_tencent_minute(reply, "sh600519", asset); });
}

void BM_YahooDay500(benchmark::State& state) {
  const json reply = yahoo_reply();
  run(state, [&] { return quotes::parse_yahoo_kline(reply, "AAPL"); });
}

// The same Eastmoney reply from its body text, as the chain sees it.
void BM_EastmoneyDay500FromText(benchmark::State& state) {
  // The text is made outside the loop while json::parse runs inside the lambda, so the gap to
  // BM_EastmoneyDay500 is the price of reading the JSON.
  const std::string body = eastmoney_reply().dump();
  const auto asset = ashare();
  run(state, [&] { return quotes::parse_eastmoney_rows(json::parse(body), "klines", asset, "1.600519"); });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

}  // namespace

BENCHMARK(BM_EastmoneyDay500);
BENCHMARK(BM_TencentDay500);
BENCHMARK(BM_TencentMinute500);
BENCHMARK(BM_YahooDay500);
BENCHMARK(BM_EastmoneyDay500FromText);
