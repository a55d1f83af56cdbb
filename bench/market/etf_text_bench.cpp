// Reading entity-dense ETF pages: the SPY product page keeps its fund data as
// an attribute full of "&quot;", and a fund-archive cell can hold "&amp;" by
// the million. Both must read in one pass over the text. No network.

#include <benchmark/benchmark.h>

#include <string>
#include <variant>

#include "etf/sources/etf_text.hpp"
#include "etf/sources/ssga_spy.hpp"

namespace {

// A product page of about `bytes` whose fund-data attribute is padded with
// quoted pairs before the fields the reader looks for.
std::string spy_page(std::size_t bytes) {
  std::string page = "<html><body><div class=\"fund-top\" data-fund=\"{";
  while (page.size() < bytes) page += "&quot;k&quot;:&quot;v&quot;,";
  page +=
      "&quot;nav&quot;:{&quot;originalValue&quot;:&quot;681.2347&quot;,&quot;asOfDateSimple&quot;:&quot;Dec 12 "
      "2025&quot;},&quot;aum&quot;:{&quot;originalValue&quot;:&quot;701234560000.00&quot;},"
      "&quot;gross-expense-ratio&quot;:{&quot;originalValue&quot;:&quot;0.0945&quot;}}\"></div></body></html>";
  return page;
}

void BM_ReadSpyProfilePage(benchmark::State& state) {
  const auto page = spy_page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto profile = market::etf::read_spy_profile(page, "http://fake/spy");
    if (!std::holds_alternative<market::IssuerProfileSnapshot>(profile)) state.SkipWithError("the page did not read");
    benchmark::DoNotOptimize(profile);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ReadSpyProfilePage)->Arg(300 << 10)->Arg(6 << 20)->Unit(benchmark::kMillisecond);

void BM_StripHtmlAmpersandCell(benchmark::State& state) {
  std::string cell = "<span>";
  while (cell.size() < static_cast<std::size_t>(state.range(0))) cell += "&amp;";
  cell += "</span>";
  for (auto _ : state) benchmark::DoNotOptimize(market::etf::strip_html(cell));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cell.size()));
}
BENCHMARK(BM_StripHtmlAmpersandCell)->Arg(300 << 10)->Arg(6 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
