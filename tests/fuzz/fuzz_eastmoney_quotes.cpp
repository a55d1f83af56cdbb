// Eastmoney quote replies (JSON).
#include "fuzz_support.hpp"
#include "quotes/sources/eastmoney_quote.hpp"

// Input that is not JSON is skipped. Quotes and error text are both dumped, since dump() throws on
// invalid UTF-8 and so exposes either.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json reply;
  if (!fuzz::parse_json(fuzz::text_of(data, size), reply)) return 0;
  const auto quotes = quotes::parse_eastmoney_quotes(reply, fuzz::requested_codes());
  if (quotes) fuzz::must_encode(nlohmann::ordered_json(quotes.value()));
  else fuzz::must_encode(nlohmann::json(quotes.error()));
  return 0;
}
