// The four K-line reply readers, each given the same JSON.
#include "fuzz_support.hpp"
#include "quotes/kline/kline_parsers.hpp"

namespace {

// Encodes only the error text. For bars that were read, the check is that the parser returned at
// all.
void check(const quotes::KlineBars& bars) {
  if (!bars) fuzz::must_encode(nlohmann::json(bars.error()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json reply;
  if (!fuzz::parse_json(fuzz::text_of(data, size), reply)) return 0;
  const auto& sh = fuzz::requested_codes().front();
  // Index 3 is the Hong Kong security, so this relies on the order in requested_codes().
  const auto& hk = fuzz::requested_codes()[3];
  // Each reader gets the same reply whatever its shape, so each must also cope with JSON laid out
  // for another.
  check(quotes::parse_eastmoney_rows(reply, "klines", sh.asset, "1.600519"));
  check(quotes::parse_eastmoney_rows(reply, "trends", hk.asset, "116.00700"));
  for (auto period : {quotes::KlinePeriod::Day, quotes::KlinePeriod::Week, quotes::KlinePeriod::Month}) {
    check(quotes::parse_tencent_period(reply, "sh600519", period, sh.asset));
  }
  check(quotes::parse_tencent_minute(reply, "sh600519", sh.asset));
  check(quotes::parse_yahoo_kline(reply, "AAPL"));
  return 0;
}
