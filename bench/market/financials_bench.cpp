// Building one 12-period financial-report bundle from the recorded replies of
// the six services (tests/fakes/fixtures/financials): JSON parsing, the six
// readers, the merge, the period metrics and the reply record. No network.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fakes/http_fake.hpp"
#include "financials/financials_bundle.hpp"
#include "financials/sources/eastmoney_financials.hpp"
#include "financials/sources/sina_reports.hpp"

namespace {

using namespace market::financials;
using nlohmann::json;

// Serves both as the limit handed to the readers and as the exact count bundle_of demands, so
// raising it needs fixtures that hold that many periods.
constexpr std::uint32_t kPeriods = 12;

// Throws when the file can't be opened, so a missing recording ends the run instead of being timed
// as an empty reply.
std::string fixture(const char* name) {
  const auto path = tavelund::fakes::HttpFake::default_fixtures_dir() / "financials" / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The member initializers read all six files on construction, which keeps disk access ahead of the
// timed loops.
struct Replies {
  std::string balance = fixture("sina_fzb_sh600519.json");
  std::string income = fixture("sina_lrb_sh600519.json");
  std::string cash = fixture("sina_llb_sh600519.json");
  std::string indicators = fixture("em_indicators_600519.json");
  std::string valuation = fixture("em_valuation_600519.json");
  std::string dividends = fixture("em_dividends_600519.json");
  std::size_t bytes() const {
    return balance.size() + income.size() + cash.size() + indicators.size() + valuation.size() + dividends.size();
  }
};

// Parses the JSON text anew on each call, so that cost is part of whatever loop calls it. The
// results are listed by position and must keep the member order of SixResults.
SixResults read_six(const Replies& r) {
  return SixResults{
      parse_sina_statements(json::parse(r.balance), StatementKind::BalanceSheet, kPeriods, "u"),
      parse_sina_statements(json::parse(r.income), StatementKind::IncomeStatement, kPeriods, "u"),
      parse_sina_statements(json::parse(r.cash), StatementKind::CashFlow, kPeriods, "u"),
      parse_eastmoney_indicators(json::parse(r.indicators), kPeriods, "u"),
      parse_eastmoney_valuation(json::parse(r.valuation), "u"),
      parse_eastmoney_dividends(json::parse(r.dividends), "u"),
  };
}

// Takes the six results by value because merge_sources consumes them; a caller that keeps its own
// set pays for a copy.
nlohmann::ordered_json bundle_of(SixResults six, const NormalizedRequest& request) {
  // The callback answers with a failed fetch, so a merge that asks it for indicators gets none and
  // no request goes out.
  auto merged = merge_sources(std::move(six), [] { return Fetched<FetchedIndicators>::fail(market::MarketError::source_empty()); });
  auto bundle = build_fresh_bundle(std::move(merged), request, kPeriods);
  // A short or degraded bundle would take a different amount of work, so it stops the run rather
  // than giving a misleading time.
  if (!bundle || bundle.value->periods.size() != kPeriods || bundle.value->degraded) {
    throw std::runtime_error("the fixtures no longer make a full 12-period bundle");
  }
  return nlohmann::ordered_json(*bundle.value);
}

void BM_BuildTwelvePeriodBundle(benchmark::State& state) {
  const Replies replies;
  const auto request = *normalize_stock_code("600519", "sh").value;
  for (auto _ : state) {
    auto reply = bundle_of(read_six(replies), request);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * replies.bytes()));
}
BENCHMARK(BM_BuildTwelvePeriodBundle)->Unit(benchmark::kMicrosecond);

// The share of the merge, metrics and reply record, from already read data sets.
void BM_MergeMetricsAndRecord(benchmark::State& state) {
  const Replies replies;
  const auto request = *normalize_stock_code("600519", "sh").value;
  // Read once before the loop; each round then hands bundle_of a copy, and that copying is
  // included in the time.
  const SixResults six = read_six(replies);
  for (auto _ : state) {
    auto reply = bundle_of(six, request);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_MergeMetricsAndRecord)->Unit(benchmark::kMicrosecond);

}  // namespace
