// The financial-report requests against the fake services
// (tests/fakes/routes/financials.json): pacing, permits, retries, limits,
// Referers and the command end to end.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "fakes/http_fake.hpp"
#include "financials/financials.hpp"
#include "financials/sources/eastmoney_financials.hpp"
#include "financials/sources/request.hpp"
#include "financials/sources/security_codes.hpp"
#include "financials/sources/sina_reports.hpp"

namespace market::financials {
namespace {

using nlohmann::json;
using tavelund::fakes::Drop;
using tavelund::fakes::Hit;
using tavelund::fakes::HttpFake;
using namespace std::chrono_literals;

const std::vector<std::string> kRoutes = {
    "financials.sina.fzb.sh600519",          "financials.sina.lrb.sh600519",
    "financials.sina.llb.sh600519",          "financials.sina.gjzb.sh600519",
    "financials.eastmoney.indicators.600519", "financials.eastmoney.valuation.600519",
    "financials.eastmoney.dividends.600519",
};

using Clock = std::chrono::steady_clock;

// An attempt limit of the tests' own, for those whose point is not the
// product's 3 s: a loaded machine may take longer to move 4 MiB or to run a
// held request, and only the outcome (or a lower bound) is checked.
constexpr std::chrono::seconds kPatient{60};

std::chrono::milliseconds gap(const Hit& earlier, const Hit& later) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(later.received_at - earlier.received_at);
}

std::vector<Hit> by_arrival(std::vector<Hit> hits) {
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.received_at < b.received_at; });
  return hits;
}

// The fake logs when a request arrived, and on a loaded machine that can be
// any time after the client started it, so the gap between two arrivals
// proves nothing about pacing. What arrivals do prove: by the k-th arrival
// (counting from 0) k + 1 requests had started, and starts `spacing` apart
// that all came after `since` reach at least k spacings past it. Missing or
// shorter spacing breaks this; a busy machine only makes arrivals later.
void expect_starts_paced(Clock::time_point since, const std::vector<Hit>& hits, std::chrono::milliseconds spacing) {
  const auto arrived = by_arrival(hits);
  for (std::size_t k = 1; k < arrived.size(); ++k) {
    EXPECT_GE(arrived[k].received_at - since, k * spacing) << "arrival " << k << ": " << arrived[k].route;
  }
}

struct FinancialsAgainstFake : ::testing::Test {
  HttpFake fake;
  MarketState state{fake.settings()};

  std::string url(const char* path) { return fake.base_url() + path; }

  void add(const char* name, std::string body, std::vector<std::pair<std::string, std::string>> headers = {
                                                   {"Content-Type", "application/json"}}) {
    fake.add_route({.name = name, .service = "t", .path = std::string("/t/") + name, .headers = std::move(headers),
                    .body = std::move(body)});
  }
};

TEST_F(FinancialsAgainstFake, TheCommandPacesItsSixRequestsAndSendsEachReferer) {
  const auto before = Clock::now();
  const auto out = fetch_financial_reports_command(state, {{"code", "sh600519"}, {"market", "sh"}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value["periods"].size(), 12u);
  EXPECT_EQ(out.value["degraded"], false);
  EXPECT_EQ(out.value["name"], "贵州茅台");
  EXPECT_EQ(out.value["dividends"].size(), 12u);
  EXPECT_EQ(out.value["valuation"]["sampleCount"], 500);

  const auto hits = fake.hits();
  ASSERT_EQ(hits.size(), 6u);
  expect_starts_paced(before, hits, 160ms);
  const auto settings = fake.settings();
  for (const auto& hit : hits) {
    const bool sina = hit.route.rfind("financials.sina.", 0) == 0;
    EXPECT_EQ(hit.header("Referer"),
              settings.get(sina ? "market.sina.finance_referer" : "market.eastmoney.data_referer", "")) << hit.route;
    EXPECT_NE(hit.query.find(sina ? "num=12" : (hit.route.find("indicators") != std::string::npos ? "ps=12" : "pageSize=")),
              std::string::npos) << hit.query;
  }
}

TEST_F(FinancialsAgainstFake, EveryRouteFailingRejectsAfterTwoAttemptsEach) {
  for (const auto& route : kRoutes) fake.set_override(route, {.status = 503});
  const auto out = fetch_financial_reports_command(state, {{"code", "600519"}, {"market", "sh"}, {"periods", 4}});
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.value.dump(), R"({"code":"SOURCE_UNAVAILABLE","message":"多期财报三表与指标均未取到"})");
  for (const auto& route : kRoutes) {
    const auto hits = fake.hits_for(route);
    ASSERT_EQ(hits.size(), 2u) << route;
    // The second attempt starts 180 ms after the first one's answer, which
    // left the fake after the first arrival: load only widens this gap.
    EXPECT_GE(gap(hits[0], hits[1]), 180ms) << route;
  }
}

TEST_F(FinancialsAgainstFake, RepeatsOnlyTheFailuresWorthRepeating) {
  add("ok", R"({"a": 1})");
  // The parser's message quotes the byte it stopped at, which is no UTF-8.
  add("garbled", "{\"name\": \"\xFF\"}");
  struct Case {
    const char* route;
    std::optional<int> status;
    std::optional<Drop> drop;
    std::size_t hits;
    MarketErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ok", 503, {}, 2, MarketErrorKind::SourceUnavailable, "新浪财报 HTTP 503 Service Unavailable"},
      {"ok", 429, {}, 2, MarketErrorKind::SourceRateLimited, ""},
      {"ok", 302, {}, 2, MarketErrorKind::SourceUnavailable, "新浪财报 HTTP 302 Found"},
      {"ok", {}, Drop::Reset, 2, MarketErrorKind::NetworkError, "新浪财报请求失败: "},
      {"garbled", {}, {}, 1, MarketErrorKind::SourceSchemaChanged, "新浪JSON 解析失败: "},
  };
  for (const auto& c : cases) {
    fake.clear_overrides();
    fake.clear_hits();
    tavelund::fakes::RouteOverride o;
    o.status = c.status;
    if (c.drop) o.drop = *c.drop;
    fake.set_override(std::string("t.") + c.route, o);
    fake.set_override(c.route, o);
    const auto out = request_json(state, url((std::string("/t/") + c.route).c_str()), kSinaLabel);
    SCOPED_TRACE(std::string(c.route) + " " + std::to_string(c.status.value_or(0)));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error.kind, c.kind);
    EXPECT_EQ(out.error.text.rfind(c.text, 0), 0u) << out.error.text;
    // libcurl itself resends once when a reused connection is reset, so a
    // repeated attempt shows as two or more hits.
    const auto hits = fake.hits();
    if (c.hits == 1) {
      EXPECT_EQ(hits.size(), 1u);
    } else {
      ASSERT_GE(hits.size(), 2u);
      EXPECT_GE(gap(hits.front(), hits.back()), 180ms);
    }
    // Every text is valid UTF-8 for the page, whatever the body held.
    EXPECT_NO_THROW((void)nlohmann::ordered_json(out.error).dump()) << out.error.text;
  }
  fake.clear_overrides();
  const auto fine = request_json(state, url("/t/ok"), kEastmoneyLabel);
  ASSERT_TRUE(fine);
  EXPECT_EQ((*fine.value)["a"], 1);
}

TEST_F(FinancialsAgainstFake, BodiesOverFourMebibytesAreRefused) {
  const std::string big = "[" + std::string(4 * 1024 * 1024, ' ') + "]";
  add("big", big);
  add("exact", std::string(4 * 1024 * 1024 - 2, ' ') + "{}");
  for (const bool chunked : {false, true}) {
    fake.clear_overrides();
    if (chunked) fake.set_override("big", {.chunked = 64 * 1024});
    const auto out = request_json(state, url("/t/big"), kEastmoneyLabel, kPatient);
    ASSERT_FALSE(out) << chunked;
    EXPECT_EQ(out.error, MarketError::source_unavailable("东方财富财报响应超过 4MB")) << out.error.text;
  }
  EXPECT_TRUE(request_json(state, url("/t/exact"), kEastmoneyLabel, kPatient));
}

TEST_F(FinancialsAgainstFake, AnAttemptIsLimitedToThreeSeconds) {
  add("slow", "{}");
  fake.set_override("slow", {.delay_before_headers = 3200ms});
  const auto out = request_json(state, url("/t/slow"), kEastmoneyLabel);
  EXPECT_EQ(out.error, MarketError::source_timeout("东方财富财报请求超过 3 秒"));
  EXPECT_EQ(fake.hits_for("slow").size(), 2u);
}

TEST_F(FinancialsAgainstFake, AtMostTwoAttemptsAreInFlight) {
  add("slow", "{}");
  fake.set_override("slow", {.delay_before_headers = 1000ms});
  const auto before = Clock::now();
  std::vector<std::jthread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] { EXPECT_TRUE(request_json(state, url("/t/slow"), kSinaLabel, kPatient)); });
  }
  callers.clear();
  const auto hits = by_arrival(fake.hits_for("slow"));
  ASSERT_EQ(hits.size(), 3u);
  expect_starts_paced(before, hits, 160ms);
  // The third start waited for a permit, which came back only with an
  // answer, each answer a second after its request's arrival.
  EXPECT_GE(gap(hits[0], hits[2]), 1000ms);
}

TEST_F(FinancialsAgainstFake, CodesAreCheckedBeforeAnyRequest) {
  for (const char* bad : {"60051", "600519&x=1", "60051９", ""}) {
    EXPECT_EQ(fetch_eastmoney_valuation(state, bad).error, MarketError::source_unavailable(kCodeMessage)) << bad;
    EXPECT_EQ(fetch_eastmoney_dividends(state, bad).error, MarketError::source_unavailable(kCodeMessage)) << bad;
  }
  for (const char* bad : {"600519.HK", "600519.sh", "600519"}) {
    EXPECT_FALSE(fetch_eastmoney_indicators(state, bad, 4)) << bad;
  }
  for (const char* bad : {"hk00700", "sh60051", "600519"}) {
    EXPECT_FALSE(fetch_sina_statement(state, bad, StatementKind::BalanceSheet, 4)) << bad;
    EXPECT_FALSE(fetch_sina_indicators(state, bad, 4)) << bad;
  }
  EXPECT_TRUE(fake.hits().empty());
}

TEST_F(FinancialsAgainstFake, SinaFallbackAnswersWhenEastmoneyIndicatorsFail) {
  fake.set_override("financials.eastmoney.indicators.600519", {.body = R"({"success":false,"message":"系统繁忙"})"});
  const auto out = fetch_financial_reports_command(state, {{"code", "600519"}, {"market", "sh"}, {"periods", nullptr}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value["degraded"], false);
  EXPECT_EQ(out.value["warnings"], nlohmann::ordered_json::array({"东财财务指标未取到，已回退新浪: source unavailable: 东财财务指标失败: 系统繁忙"}));
  EXPECT_EQ(out.value["sources"][3]["name"], "新浪财经·主要财务指标（回退）");
  EXPECT_EQ(out.value["periods"][0]["reportName"], "一季报");
  EXPECT_EQ(fake.hits_for("financials.sina.gjzb.sh600519").size(), 1u);
}

}  // namespace
}  // namespace market::financials
