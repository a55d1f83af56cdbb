// Tencent quote replies: GBK text, decoded, then read.
#include "fuzz_support.hpp"
#include "market_core/charset.hpp"
#include "quotes/sources/tencent_quote.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = market::decode_body(fuzz::text_of(data, size), "text/html");
  fuzz::must_encode(nlohmann::ordered_json(quotes::parse_tencent_quotes(text, fuzz::requested_codes())));
  return 0;
}
