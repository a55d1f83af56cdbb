// Decoding cost of provider text replies (a Sina batch of 50 quotes is about
// 25 KB of GBK text).

#include <benchmark/benchmark.h>

#include "market_core/charset.hpp"

namespace {

std::string gbk_text(std::size_t bytes) {
  // The escaped bytes are the GBK form of 贵州茅台. The comma after \xA8 also ends that escape, which
  // would otherwise swallow following hex digits.
  const std::string line =
      "var hq_str_sh600519=\"\xB9\xF3\xD6\xDD\xC3\xA9\xCC\xA8,1700.000,1690.000,1710.500,1720.000\";\n";
  std::string out;
  while (out.size() < bytes) out += line;
  // Only whole lines are added, so the text may exceed the requested size by less than one line.
  return out;
}

void BM_DecodeGbk(benchmark::State& state) {
  const auto text = gbk_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(market::decode_body(text, "application/javascript"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeGbk)->Arg(25 << 10)->Arg(1 << 20);

// Fixed at about 25 KiB, to compare with the smaller GBK run.
void BM_DecodeUtf8(benchmark::State& state) {
  std::string text;
  while (text.size() < (25u << 10)) text += "v_sh600519=\"1~贵州茅台~600519~1710.50\";\n";
  for (auto _ : state) benchmark::DoNotOptimize(market::decode_body(text, "text/plain; charset=utf-8"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeUtf8);

}  // namespace
