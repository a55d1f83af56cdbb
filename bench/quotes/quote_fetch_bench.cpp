// A whole "fetch_asset_quotes" of 50 assets against the local fake, and the
// TDX reply decoding of 50 records.

#include <benchmark/benchmark.h>

#include "fakes/http_fake.hpp"
#include "fakes/tdx_fake_server.hpp"
#include "market_core/state.hpp"
#include "quotes/quote_commands.hpp"
#include "quotes/quote_log.hpp"
#include "tdx_client/quotes.hpp"

#include <spdlog/spdlog.h>

namespace {

constexpr int kAssets = 50;

// The 50 codes of the fake's catch-all Eastmoney reply.
nlohmann::json fifty_assets() {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < kAssets; ++i) {
    // Runs from 600000 to 600343 in steps of 7. The codes have to stay those of the fake's reply,
    // as the benchmark expects one quote per asset.
    const std::string code = std::to_string(600000 + 7 * i);
    list.push_back({{"market", "sh"},
                    {"symbol", code},
                    {"instrumentType", "stock"},
                    {"currency", "CNY"},
                    {"providerIds", {{"eastmoney", "1." + code}}}});
  }
  return list;
}

// The fake is declared before the market state, so it is destroyed after it and outlives its user.
void BM_FetchAssetQuotes50(benchmark::State& state) {
  tavelund::fakes::HttpFake fake;
  auto market_state = market::make_market_state(fake.settings());
  // Keeps the info lines of each fetch out of the timing and the output. The logger is shared, so
  // the level is put back to info after the loop.
  quotes::quote_logger()->set_level(spdlog::level::warn);
  const nlohmann::json args = {{"assets", fifty_assets()}, {"source", "eastmoney"}};
  for (auto _ : state) {
    auto out = quotes::fetch_asset_quotes_command(*market_state, args);
    if (!out.ok || out.value.size() != kAssets) {
      state.SkipWithError("fetch failed");
      // Leaves the loop only, not the function, so the log level is still restored after a
      // failure.
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  quotes::quote_logger()->set_level(spdlog::level::info);
}
BENCHMARK(BM_FetchAssetQuotes50)->Unit(benchmark::kMicrosecond);

void BM_ParseTdx50(benchmark::State& state) {
  std::vector<tavelund::fakes::TdxFakeRecord> records;
  for (int i = 0; i < kAssets; ++i) {
    tavelund::fakes::TdxFakeRecord r;
    r.market = 1;
    r.code = std::to_string(600000 + 7 * i);
    // The price differs per record, so the encoded records are not all alike; the other price
    // fields are small signed numbers beside it.
    r.price = 168850 + i;
    r.last_close = -1850;
    r.open = -350;
    r.high = 1150;
    r.low = -2850;
    r.volume = 23456789;
    r.amount = 3.95e9f;
    for (int k = 0; k < 5; ++k) {
      r.bid_diff[k] = -(k + 1);
      r.ask_diff[k] = k + 1;
      r.bid_volume[k] = 1000 * (k + 1);
      r.ask_volume[k] = 900 * (k + 1);
    }
    records.push_back(r);
  }
  // Encoded once, before the loop, so only the decoding is timed, and its length is the base of
  // the byte rate.
  const auto body = tavelund::fakes::tdx_encode_quotes_body(records);
  for (auto _ : state) {
    auto quotes = tdx_client::parse_quotes_body(body);
    benchmark::DoNotOptimize(quotes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseTdx50);

}  // namespace
