// Yahoo chart replies read for a quote (JSON).
#include "fuzz_support.hpp"
#include "quotes/sources/yahoo_quote.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json reply;
  if (!fuzz::parse_json(fuzz::text_of(data, size), reply)) return 0;
  const auto quote = quotes::parse_yahoo_quote(reply, "AAPL", fuzz::requested_codes().back());
  // Both outcomes must encode: a quote that was read goes through the list form, a refusal through
  // its error, so neither branch drops its result unchecked.
  if (quote) fuzz::must_encode(nlohmann::ordered_json(std::vector<quotes::StockQuote>{quote.value()}));
  else fuzz::must_encode(nlohmann::json(quote.error()));
  return 0;
}
