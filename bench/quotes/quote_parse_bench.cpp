// Parsing a 50-code reply of each quote provider.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "market_core/charset.hpp"
#include "market_core/security_identity.hpp"
#include "quotes/sources/eastmoney_quote.hpp"
#include "quotes/sources/sina_quote.hpp"
#include "quotes/sources/tencent_quote.hpp"
#include "quotes/sources/yahoo_quote.hpp"
#include "tdx_client/quotes.hpp"

namespace {

using namespace quotes;

constexpr int kCodes = 50;

// Shared by the code lists and the reply texts, so row i of a reply answers code i of the request.
// Index 49 gives 600343 and index 799 gives 605593, still six digits.
std::string code_at(int i) {
  const int n = 600000 + i * 7;
  return std::to_string(n);
}

std::vector<market::QuoteCode> ashare_codes() {
  std::vector<market::QuoteCode> out;
  for (int i = 0; i < kCodes; ++i) out.push_back(legacy_quote_code(code_at(i), market::Exchange::Sh));
  return out;
}

// Tickers T100 to T149, each with an Eastmoney-style id such as "105.T100" and the other two ids
// left empty.
std::vector<market::QuoteCode> us_codes() {
  std::vector<market::QuoteCode> out;
  for (int i = 0; i < kCodes; ++i) {
    std::string ticker = "T" + std::to_string(100 + i);
    // Filled by position, so the values must follow the member order of AssetKey.
    market::AssetKey a{"us", ticker, "stock", std::nullopt, "USD", {"105." + ticker, std::nullopt, std::nullopt}};
    out.push_back(market::QuoteCode{ticker, a, market::Exchange::Us});
  }
  return out;
}

void BM_ParseEastmoney50(benchmark::State& state) {
  const auto codes = ashare_codes();
  nlohmann::json diff = nlohmann::json::array();
  for (int i = 0; i < kCodes; ++i) {
    diff.push_back({{"f2", 1688.5}, {"f3", 1.08}, {"f4", 18.0}, {"f5", 123456}, {"f6", 2.1e9}, {"f8", 0.25},
                    {"f12", code_at(i)}, {"f13", 1}, {"f14", "贵州茅台"}, {"f15", 1700.0}, {"f16", 1660.0},
                    {"f17", 1675.0}, {"f18", 1670.0}, {"f124", 1704418200}});
  }
  // Dumped to text so that the loop starts from a body, and reading the JSON counts towards the
  // time.
  const std::string body = nlohmann::json{{"rc", 0}, {"data", {{"total", kCodes}, {"diff", diff}}}}.dump();
  for (auto _ : state) {
    auto reply = nlohmann::json::parse(body);
    auto quotes = parse_eastmoney_quotes(reply, codes);
    benchmark::DoNotOptimize(quotes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseEastmoney50);

void BM_ParseTencent50(benchmark::State& state) {
  const auto codes = ashare_codes();
  std::string text;
  for (int i = 0; i < kCodes; ++i) {
    // The slots the benchmark doesn't set keep "0", so each record has its full 53 fields and the
    // set ones stay at their index.
    std::vector<std::string> f(53, "0");
    f[1] = "贵州茅台";
    f[2] = code_at(i);
    f[3] = "1688.50";
    f[4] = "1670.00";
    f[5] = "1675.00";
    f[30] = "20240105093000";
    // Kept consistent with the prices above: 1688.50 - 1670.00 is 18.50, which is 1.11 percent of
    // 1670.00.
    f[31] = "18.50";
    f[32] = "1.11";
    f[33] = "1700.00";
    f[34] = "1660.00";
    f[35] = "1688.50/123456/2100000000";
    f[36] = "123456";
    f[37] = "210000";
    f[38] = "0.25";
    std::string value;
    // Puts "~" before every field but the first, so 53 fields get 52 separators and the index in f
    // is the position on the wire.
    for (std::size_t k = 0; k < f.size(); ++k) value += (k ? "~" : "") + f[k];
    text += "v_sh" + code_at(i) + "=\"" + value + "\";\n";
  }
  for (auto _ : state) {
    auto quotes = parse_tencent_quotes(text, codes);
    benchmark::DoNotOptimize(quotes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTencent50);

// The name is already UTF-8 here, so this times the parser alone; BM_DecodeAndParseSina800 adds
// the decoding.
void BM_ParseSina50(benchmark::State& state) {
  const auto codes = ashare_codes();
  std::string text;
  for (int i = 0; i < kCodes; ++i) {
    text += "var hq_str_sh" + code_at(i) +
            "=\"贵州茅台,1675.00,1670.00,1688.50,1700.00,1660.00,1688.40,1688.50,2300000,3880000000.000,100,"
            "1688.40,200,1688.30,300,1688.20,400,1688.10,500,1688.00,100,1688.50,200,1688.60,300,1688.70,400,"
            "1688.80,500,1688.90,2024-01-05,15:00:03,00\";\n";
  }
  for (auto _ : state) {
    auto quotes = parse_sina_quotes(text, codes);
    benchmark::DoNotOptimize(quotes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSina50);

// A whole watchlist's Sina reply as it arrives: GBK bytes, decoded, then parsed.
void BM_DecodeAndParseSina800(benchmark::State& state) {
  constexpr int kMany = 800;
  std::vector<market::QuoteCode> codes;
  std::string body;
  for (int i = 0; i < kMany; ++i) {
    // The code and its reply line are added in the same round, so the two lists can't drift apart.
    codes.push_back(legacy_quote_code(code_at(i), market::Exchange::Sh));
    body += "var hq_str_sh" + code_at(i) +
            "=\"\xB9\xF3\xD6\xDD\xC3\xA9\xCC\xA8,1675.00,1670.00,1688.50,1700.00,1660.00,1688.40,1688.50,"
            "2300000,3880000000.000,100,1688.40,200,1688.30,300,1688.20,400,1688.10,500,1688.00,100,1688.50,200,"
            "1688.60,300,1688.70,400,1688.80,500,1688.90,2024-01-05,15:00:03,00\";\n";
  }
  for (auto _ : state) {
    // Decoding sits inside the loop, and the content type names GBK outright.
    auto quotes = parse_sina_quotes(market::decode_body(body, "application/javascript; charset=GBK"), codes);
    // The codes are all different and each has a line, so anything but 800 quotes means that some
    // were lost.
    if (quotes.size() != kMany) state.SkipWithError("not every quote parsed");
    benchmark::DoNotOptimize(quotes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
// Runs five times and prints only the summary figures, such as mean, median and deviation, which
// makes small changes easier to tell from noise.
BENCHMARK(BM_DecodeAndParseSina800)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Each ticker gets a body of its own, since the parser is called for one symbol at a time.
void BM_ParseYahoo50(benchmark::State& state) {
  const auto codes = us_codes();
  std::vector<std::string> bodies;
  for (const auto& c : codes) {
    nlohmann::json meta = {{"currency", "USD"}, {"symbol", c.code}, {"regularMarketPrice", 190.5},
                           {"previousClose", 188.0}, {"regularMarketOpen", 189.0},
                           {"regularMarketDayHigh", 191.0}, {"regularMarketDayLow", 187.5},
                           {"regularMarketVolume", 5000000}, {"longName", "Company " + c.code},
                           {"regularMarketTime", 1704400000}};
    // Five timestamps go with five closing values, so the two arrays stay the same length.
    nlohmann::json result = {{"meta", meta},
                             {"timestamp", {1704100000, 1704186400, 1704272800, 1704359200, 1704445600}},
                             {"indicators", {{"quote", {{{"close", {1, 2, 3, 4, 5}}}}}}}};
    // The braces around result wrap it in a one-element array, the shape of a chart reply.
    bodies.push_back(nlohmann::json{{"chart", {{"result", {result}}, {"error", nullptr}}}}.dump());
  }
  // One iteration reads all 50 bodies, so its time compares with the 50-code replies of the other
  // providers. JSON reading is included, as for Eastmoney.
  for (auto _ : state) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
      auto q = parse_yahoo_quote(nlohmann::json::parse(bodies[i]), codes[i].code, codes[i]);
      benchmark::DoNotOptimize(q);
    }
  }
}
BENCHMARK(BM_ParseYahoo50);

}  // namespace
