// "fetch_financial_reports" over stand-in sources and a stepped clock: the
// request rules, the merge of the data sets, the replies when parts fail,
// and the fresh and stale cache.

#include <gtest/gtest.h>

#include "financials/financials.hpp"
#include "financials/sources/security_codes.hpp"

namespace market::financials {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Drives fetch_financial_reports with hand-made source results and checks the JSON it replies
// with. The helpers build a SixResults of successes or failures, which the fixture keeps in `next`
// beside a settable clock and call counters; its lambdas hand these to the code under test. A test
// changes `next`, `fallback` or `clock` before a call and reads the counters afterwards to tell a
// cached reply from a fetched one. Calls in one test share the fixture's state, so their order
// matters. The request rules are also checked directly, without the fixture.
StatementPeriod statement(const std::string& date, std::variant<BalanceSheetSnapshot, IncomeStatementSnapshot,
                                                                CashFlowStatementSnapshot> body,
                          const char* notice) {
  return {date, std::move(body), notice, "CNY", true};
}

// The source entry is made from the name, so "bs" gives "u:bs". Its date is fixed at 2024-03-31
// and does not follow the periods passed in.
Fetched<FetchedStatements> statements(const char* name, std::vector<StatementPeriod> periods) {
  return Fetched<FetchedStatements>::ok({std::move(periods), {name, std::string("u:") + name, "2024-03-31"}});
}

// `dates` must not be empty, because its first entry becomes the source's date through front().
// Each date gives one period.
Fetched<FetchedIndicators> indicators(const char* name, const char* security_name, std::vector<std::string> dates) {
  FetchedIndicators out{security_name, {}, {name, std::string("u:") + name, dates.front()}};
  for (const auto& date : dates) {
    IndicatorPeriod p;
    p.report_date = date;
    p.indicators.eps = 1.5;
    // "2024-03-31" gives "2024报告", a text unlike the names worked out from a date (such as "中报"),
    // so a test can see where a period's name came from.
    p.report_name = date.substr(0, 4) + "报告";
    // Later than the notice date of every statement, and in another currency than theirs, so a
    // merged period shows whether the statement or the indicator row supplied the value.
    p.notice_date = "2099-01-01";
    p.currency = "USD";
    out.periods.push_back(p);
  }
  return Fetched<FetchedIndicators>::ok(std::move(out));
}

FinancialValuation valuation_of(const char* trade_date) {
  FinancialValuation v;
  v.trade_date = trade_date;
  return v;
}

DividendRecord dividend_of(const char* report_date) {
  DividendRecord d;
  d.report_date = report_date;
  return d;
}

// The parts overlap on purpose: 2024-03-31 is in the three statements and the indicators,
// 2023-12-31 only in the indicators, and 2023-06-30 only in the balance sheet. Merged, that makes
// three periods. Indicators, valuation and dividends each carry a different security name, so the
// reply shows which one was picked.
SixResults all_fetched() {
  BalanceSheetSnapshot sheet;
  sheet.total_assets = 1000;
  IncomeStatementSnapshot income;
  income.revenue = 100;
  // With revenue 100 this gives a gross margin of (100 - 60) / 100 = 40 %, a figure that no source
  // supplies.
  income.operating_cost = 60;
  return SixResults{
      statements("bs", {statement("2024-03-31", sheet, "2024-04-27"), statement("2023-06-30", sheet, "2023-08-02")}),
      statements("is", {statement("2024-03-31", income, "2024-04-28")}),
      statements("cf", {statement("2024-03-31", CashFlowStatementSnapshot{}, "2024-04-29")}),
      indicators("ind", "贵州茅台", {"2024-03-31", "2023-12-31"}),
      Fetched<FetchedValuation>::ok({valuation_of("2024-04-30"), "估值名", {"val", "u:val", "2024-04-30"}}),
      Fetched<FetchedDividends>::ok({{dividend_of("2023-12-31")}, "分红名", {"div", "u:div", "2023-12-31"}}),
  };
}

// Two different failures, so that a warning text shows which part's error it quotes.
const MarketError kTimeout = MarketError::source_timeout("新浪财报请求超过 3 秒");
const MarketError kDown = MarketError::source_unavailable("东方财富财报 HTTP 503 Service Unavailable");

// Covers the six main parts only. The indicator fallback is set separately, in the fixture's
// `fallback`.
SixResults nothing_fetched() {
  return SixResults{Fetched<FetchedStatements>::fail(kTimeout), Fetched<FetchedStatements>::fail(kTimeout),
                    Fetched<FetchedStatements>::fail(kTimeout), Fetched<FetchedIndicators>::fail(kDown),
                    Fetched<FetchedValuation>::fail(kDown),    Fetched<FetchedDividends>::fail(kDown)};
}

// Google Test builds a new fixture for each test, so the state, the clock and the counters start
// over every time.
struct FinancialReports : ::testing::Test {
  MarketState state{app_config::Settings{}};
  MonotonicClock::time_point clock{};
  SixResults next = all_fetched();
  // The fallback fails unless a test replaces it, so a test that wants Sina to answer has to set
  // it.
  Fetched<FetchedIndicators> fallback = Fetched<FetchedIndicators>::fail(MarketError::source_empty());
  int six_calls = 0;
  int fallback_calls = 0;
  std::uint32_t asked_periods = 0;

  FinancialReports() {
    clock += 1000h;
    // The lambda reads `clock` at each call, so assigning to the member moves the state's time at
    // once, with nothing to install again.
    state.now = [this] { return clock; };
  }

  // The lambdas capture the fixture and return copies of `next` and `fallback`, so a result stays
  // in place for later calls until a test changes it.
  FinancialSources sources() {
    return {[this](const NormalizedRequest&, std::uint32_t periods) {
              ++six_calls;
              asked_periods = periods;
              return next;
            },
            [this](const std::string& paper_code, std::uint32_t) {
              EXPECT_EQ(paper_code, "sh600519");
              ++fallback_calls;
              return fallback;
            }};
  }

  // Builds new sources for each call but passes the same `state`, which is what lets a later call
  // be answered from an earlier one's bundle.
  framework::CommandOutcome call(std::optional<std::uint64_t> periods = std::nullopt, const char* code = "600519",
                                 const char* market = "sh") {
    return fetch_financial_reports(state, code, market, periods, sources());
  }
};

TEST(FinancialRequest, NormalisesCodeBeforeMarket) {
  struct Case {
    const char* code;
    const char* market;
    const char* expected;  // "paper security" or the refusal text
  };
  // Where the code's prefix and the market disagree, the market decides: "sz600519" with "sh"
  // becomes sh600519. The row "s" with "hk" is wrong in both and must give the code's message,
  // which fixes the order of the two checks.
  const std::vector<Case> cases = {
      {" SH600519 ", " SH ", "sh600519 600519.SH"},
      {"sh600519", "sh", "sh600519 600519.SH"},
      {"600519", "sh", "sh600519 600519.SH"},
      {"sz600519", "sh", "sh600519 600519.SH"},
      {"bj830799", "BJ", "bj830799 830799.BJ"},
      {"\u3000000001\u3000", "sz", "sz000001 000001.SZ"},
      {"60051", "sh", kCodeMessage},
      {"6", "sh", kCodeMessage},
      {"s", "hk", kCodeMessage},
      {"６００５１９", "sh", kCodeMessage},  // full-width digits are not ASCII digits
      {"600519", "hk", kMarketMessage},
      {"600519", "", kMarketMessage},
  };
  for (const auto& c : cases) {
    const auto out = normalize_stock_code(c.code, c.market);
    const std::string got = out ? out.value->paper_code + " " + out.value->security_code : out.error.text;
    EXPECT_EQ(got, c.expected) << c.code << " / " << c.market;
    if (!out) {
      EXPECT_EQ(out.error.kind, MarketErrorKind::SourceUnavailable);
    }
  }
}

TEST(FinancialRequest, PeriodsDefaultAndClamp) {
  // Values below 4 rise to 4 and values above 20 drop to 20. UINT64_MAX would turn into -1 if it
  // were read as a signed number, and would then clamp to 4 instead of 20.
  const std::vector<std::pair<std::optional<std::uint64_t>, std::uint32_t>> cases = {
      {std::nullopt, 12}, {0, 4}, {3, 4}, {4, 4}, {13, 13}, {20, 20}, {25, 20}, {UINT64_MAX, 20}};
  for (const auto& [asked, expected] : cases) EXPECT_EQ(effective_periods(asked), expected);
}

TEST_F(FinancialReports, MergesEveryPartIntoOrderedRecords) {
  const auto out = call(5);
  ASSERT_TRUE(out.ok) << out.value;
  const ojson& b = out.value;
  std::vector<std::string> keys;
  for (const auto& [key, value] : b.items()) keys.push_back(key);
  // An ordered_json keeps insertion order, so this comparison fixes the order of the keys as well
  // as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "code", "market", "name", "dataDate", "periods", "valuation",
                                            "dividends", "sources", "missingSections", "warnings", "degraded",
                                            "isStale"}));
  EXPECT_EQ(b["kind"], "deepFinancials");
  EXPECT_EQ(b["name"], "贵州茅台");
  EXPECT_EQ(b["dataDate"], "2024-03-31");
  EXPECT_EQ(b["degraded"], false);
  EXPECT_EQ(b["missingSections"], ojson::array());
  EXPECT_EQ(b["warnings"], ojson::array());
  std::vector<std::string> source_names;
  for (const auto& s : b["sources"]) source_names.push_back(s["name"]);
  EXPECT_EQ(source_names, (std::vector<std::string>{"bs", "is", "cf", "ind", "val", "div"}));

  // One period for each distinct date across the statements and indicators, newest first.
  ASSERT_EQ(b["periods"].size(), 3u);
  const auto& newest = b["periods"][0];
  EXPECT_EQ(newest["reportName"], "2024报告");
  EXPECT_EQ(newest["noticeDate"], "2024-04-27");  // the balance sheet's wins over the later ones
  EXPECT_EQ(newest["currency"], "CNY");
  EXPECT_EQ(newest["audited"], true);
  EXPECT_EQ(newest["indicators"]["eps"], 1.5);
  EXPECT_EQ(newest["indicators"]["grossMarginPercent"], 40.0);  // derived from the statements
  // Indicators without a value are written as null rather than left out, so the count does not
  // depend on what was found.
  EXPECT_EQ(newest["indicators"].size(), 21u);
  // An empty snapshot that was fetched gives an object of nulls, while a statement that is absent
  // gives a plain null, as the next period's balance sheet shows. Comparing the dumped text checks
  // the key order too.
  EXPECT_EQ(newest["cashFlowStatement"].dump(),
            R"({"operatingCashFlow":null,"investingCashFlow":null,"financingCashFlow":null,"capitalExpenditure":null,"netCashIncrease":null})");
  EXPECT_EQ(b["periods"][1]["noticeDate"], "2099-01-01");  // indicators only
  EXPECT_EQ(b["periods"][1]["balanceSheet"], nullptr);
  // A balance sheet without an indicator row: the name from the date, indicators all null.
  const auto& mid_year = b["periods"][2];
  EXPECT_EQ(mid_year["reportName"], "中报");
  EXPECT_EQ(mid_year["audited"], true);
  for (const auto& [key, value] : mid_year["indicators"].items()) EXPECT_TRUE(value.is_null()) << key;
  EXPECT_EQ(b["valuation"]["tradeDate"], "2024-04-30");
  EXPECT_EQ(b["dividends"][0]["reportDate"], "2023-12-31");
  EXPECT_EQ(fallback_calls, 0);
}

TEST_F(FinancialReports, KeepsTheNewestRequestedPeriods) {
  // With the balance sheet's dates this makes six distinct periods. Only the newest four survive,
  // so both 2022 dates drop out while 2023-06-30, known from the balance sheet alone, stays.
  next.indicators = indicators("ind", "贵州茅台", {"2023-12-31", "2023-09-30", "2022-12-31", "2022-09-30"});
  const auto out = call(3);  // clamped to 4
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(asked_periods, 4u);
  std::vector<std::string> dates;
  for (const auto& p : out.value["periods"]) dates.push_back(p["reportDate"]);
  EXPECT_EQ(dates, (std::vector<std::string>{"2024-03-31", "2023-12-31", "2023-09-30", "2023-06-30"}));
}

TEST_F(FinancialReports, OnlyIndicatorsAndValuationGiveADegradedBundle) {
  next.balance_sheet = Fetched<FetchedStatements>::fail(kTimeout);
  next.income_statement = Fetched<FetchedStatements>::fail(kTimeout);
  next.cash_flow = Fetched<FetchedStatements>::fail(MarketError::source_rate_limited());
  next.dividends = Fetched<FetchedDividends>::fail(MarketError::source_empty());
  const auto out = call();
  ASSERT_TRUE(out.ok) << out.value;
  // The missing sections come in alphabetical order, whereas the warnings below follow the order
  // of the parts.
  EXPECT_EQ(out.value["missingSections"],
            ojson::parse(R"(["balanceSheet","cashFlowStatement","dividends","incomeStatement"])"));
  EXPECT_EQ(out.value["warnings"], ojson::parse(R"(["资产负债表未取到: source timeout: 新浪财报请求超过 3 秒",
                                                   "利润表未取到: source timeout: 新浪财报请求超过 3 秒",
                                                   "现金流量表未取到: rate limited",
                                                   "分红记录未取到: source empty"])"));
  EXPECT_EQ(out.value["degraded"], true);
  EXPECT_EQ(out.value["isStale"], false);
  EXPECT_EQ(out.value["periods"][0]["balanceSheet"], nullptr);
  // Dividends that failed become an empty array, unlike a failed valuation, which becomes null.
  EXPECT_EQ(out.value["dividends"], ojson::array());
}

TEST_F(FinancialReports, SinaStandsInForEastmoneyIndicators) {
  next.indicators = Fetched<FetchedIndicators>::fail(kDown);
  fallback = indicators("sina-ind", "", {"2024-03-31"});
  auto covered = call();
  ASSERT_TRUE(covered.ok);
  EXPECT_EQ(fallback_calls, 1);
  // A successful fallback counts as the section being present: the bundle is not degraded, and
  // only a warning tells of the switch.
  EXPECT_EQ(covered.value["degraded"], false);
  EXPECT_EQ(covered.value["missingSections"], ojson::array());
  EXPECT_EQ(covered.value["warnings"],
            ojson::array({"东财财务指标未取到，已回退新浪: source unavailable: 东方财富财报 HTTP 503 Service Unavailable"}));
  EXPECT_EQ(covered.value["name"], "估值名");  // the valuation's, since Sina gives none
  // The fallback takes the fourth place in the sources, where the main indicator source would have
  // stood.
  EXPECT_EQ(covered.value["sources"][3]["name"], "sina-ind");

  next.indicators = Fetched<FetchedIndicators>::fail(kDown);
  fallback = Fetched<FetchedIndicators>::fail(MarketError::network_error("新浪财报请求失败: reset"));
  next.valuation = Fetched<FetchedValuation>::fail(kDown);
  // The period count is part of the cache key. The bundle just stored for the default of 12 is
  // still fresh, so asking for 12 again would never reach the changed sources.
  const auto missing = call(16);
  ASSERT_TRUE(missing.ok);
  EXPECT_EQ(missing.value["missingSections"], ojson::parse(R"(["financialIndicators","valuation"])"));
  EXPECT_EQ(missing.value["warnings"][0],
            "财务指标未取到: 东财 source unavailable: 东方财富财报 HTTP 503 Service Unavailable; 新浪回退 network error: "
            "新浪财报请求失败: reset");
  // With neither indicators nor a valuation to name the security, the dividends' name is used.
  EXPECT_EQ(missing.value["name"], "分红名");
  EXPECT_EQ(missing.value["valuation"], nullptr);
}

TEST_F(FinancialReports, NothingUsableAndBadRequestsReject) {
  next = nothing_fetched();
  const auto out = call();
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.value.dump(), R"({"code":"SOURCE_UNAVAILABLE","message":"多期财报三表与指标均未取到"})");
  EXPECT_EQ(fallback_calls, 1);

  const auto bad = call(12, "600519", "hk");
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value.dump(), R"({"code":"SOURCE_UNAVAILABLE","message":"多期财报仅支持 sh/sz/bj A 股"})");
  // The one call counted here is the earlier, valid request.
  EXPECT_EQ(six_calls, 1);  // refused before any fetch
}

TEST_F(FinancialReports, CacheIsFreshForThirtyMinutesAndAFallbackForADay) {
  ASSERT_TRUE(call(3).ok);
  ASSERT_EQ(six_calls, 1);
  const auto stored = call(4);  // the same key: 3 is clamped to 4
  EXPECT_EQ(six_calls, 1);
  const auto start = clock;

  struct Step {
    std::chrono::nanoseconds age;
    bool sources_fail;
    const char* expect;  // "fresh", "stale", "refetched" or "rejected"
  };
  // The steps run in order and share one cache. The stale steps rely on the copy stored at
  // `start`, and the last one relies on the 25 h step having removed it. Both limits are
  // inclusive: exactly 1800 s is still fresh and exactly 24 h is still usable.
  const std::vector<Step> steps = {
      {1800s, false, "fresh"},
      {1800s + 1ms, true, "stale"},
      {31min, true, "stale"},
      {24h, true, "stale"},
      {25h, true, "rejected"},  // too old: removed, so nothing to fall back on
      {25h + 1s, false, "refetched"},
  };
  for (const auto& step : steps) {
    clock = start + step.age;
    next = step.sources_fail ? nothing_fetched() : all_fetched();
    const int calls_before = six_calls;
    const auto out = call(4);
    const bool fetched = six_calls > calls_before;
    const std::string what = step.expect;
    SCOPED_TRACE(what + " at " + std::to_string(step.age.count()) + " ns");
    if (what == "fresh") {
      // The sources would return equal data in this step, so only the call counter can reveal a
      // needless fetch.
      EXPECT_FALSE(fetched);
      EXPECT_EQ(out.value, stored.value);
    } else if (what == "stale") {
      ASSERT_TRUE(out.ok);
      // A stale reply is given only after the sources have been tried and failed.
      EXPECT_TRUE(fetched);
      EXPECT_EQ(out.value["isStale"], true);
      EXPECT_EQ(out.value["degraded"], true);
      // The stored copy is never replaced by a stale reply: one warning, first.
      ASSERT_EQ(out.value["warnings"].size(), 1u);
      EXPECT_EQ(out.value["warnings"][0], kStaleWarning);
      // Undoing the three fields that a stale reply changes must give back the stored bundle, so
      // no other field may differ.
      auto rest = out.value;
      rest["isStale"] = false;
      rest["degraded"] = false;
      rest["warnings"] = ojson::array();
      EXPECT_EQ(rest, stored.value);
    } else if (what == "rejected") {
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.value["message"], kNothingFetchedMessage);
    } else {
      EXPECT_TRUE(fetched);
      EXPECT_EQ(out.value["isStale"], false);
    }
  }
}

TEST_F(FinancialReports, ABundleMissingASectionIsFreshForAMinuteOnly) {
  next.dividends = Fetched<FetchedDividends>::fail(kDown);
  next.valuation = Fetched<FetchedValuation>::fail(kDown);
  const auto degraded = call();
  ASSERT_TRUE(degraded.ok);
  EXPECT_EQ(degraded.value["degraded"], true);
  clock += 60s;
  // The sources still fail here, but the counter shows that they were not asked.
  call();
  EXPECT_EQ(six_calls, 1);  // 60 s exactly: still fresh
  clock += 1ms;
  next = all_fetched();  // the outage is over: the next call rebuilds the whole bundle
  const auto whole = call();
  EXPECT_EQ(six_calls, 2);
  EXPECT_EQ(whole.value["degraded"], false);
  // Counted from the second fetch, the one that stored the whole bundle.
  clock += 1800s;
  call();
  EXPECT_EQ(six_calls, 2);  // a whole bundle keeps its 30 minutes
}

TEST_F(FinancialReports, AStaleCopyWinsOverAnIndicatorOnlyRun) {
  ASSERT_TRUE(call().ok);
  clock += 1h;
  next = nothing_fetched();
  // The indicators are newer than the stored copy, so the data date of the reply shows which of
  // the two was served.
  next.indicators = indicators("ind", "贵州茅台", {"2024-06-30"});
  const auto out = call();
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value["isStale"], true);
  EXPECT_EQ(out.value["dataDate"], "2024-03-31");

  clock += 1h;
  next = all_fetched();
  const auto live = call();  // a working run between 30 minutes and a day is fetched and stored anew
  EXPECT_EQ(live.value["isStale"], false);
  // The first call, the indicator-only run and this one each fetched. The call after it is
  // answered from the newly stored bundle, so the count stays at three.
  EXPECT_EQ(six_calls, 3);
  EXPECT_EQ(call().value["isStale"], false);
  EXPECT_EQ(six_calls, 3);
}

}  // namespace
}  // namespace market::financials
