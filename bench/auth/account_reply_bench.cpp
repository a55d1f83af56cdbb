// An account reply of one object with many keys (350 000 keys is 3.9 MB,
// under the proxy's 4 MiB body cap): the whole "auth_request" call against
// the fake account service, and the JSON reading alone beside the library's
// own insertion-ordered reader, whose key lookup is a linear search.
//   build/bench/auth/auth_bench --benchmark_filter=AccountReply
//   build/bench/auth/auth_bench --benchmark_filter=LibraryOrderedParse/100000

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "auth/auth_request.hpp"
#include "fakes/http_fake.hpp"
#include "framework/json_depth.hpp"

namespace {

std::string many_keys(std::int64_t keys) {
  std::string text = "{";
  for (std::int64_t i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return text + "}";
}

void BM_AccountReplyWholeCall(benchmark::State& state) {
  tavelund::fakes::HttpFake fake;
  tavelund::fakes::Route route;
  route.name = "many-keys";
  route.service = "bench";
  route.path = "/api/auth/me";
  route.headers = {{"Content-Type", "application/json"}};
  route.body = many_keys(state.range(0));
  const auto bytes = route.body.size();
  fake.add_route(std::move(route));
  auth::AuthRequestOptions options;
  options.base_url = fake.base_url() + "/api";
  const nlohmann::json args = {{"args", {{"path", "/auth/me"}, {"method", "GET"}}}};
  for (auto _ : state) {
    auto outcome = auth::auth_request_command(args, options);
    if (!outcome.ok || outcome.value["body"].size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the reply was not read whole");
      break;
    }
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_AccountReplyWholeCall)->Arg(10'000)->Arg(100'000)->Arg(350'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OutsideJsonOrderedParse(benchmark::State& state) {
  const std::string text = many_keys(state.range(0));
  for (auto _ : state) {
    auto value = framework::parse_json_or_discarded<nlohmann::ordered_json>(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OutsideJsonOrderedParse)->Arg(10'000)->Arg(100'000)->Arg(350'000)->Unit(benchmark::kMillisecond);

// The reader the proxy used before: minutes at 350 000 keys, so one round.
void BM_LibraryOrderedParse(benchmark::State& state) {
  const std::string text = many_keys(state.range(0));
  for (auto _ : state) {
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibraryOrderedParse)->Arg(10'000)->Arg(100'000)->Arg(350'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
