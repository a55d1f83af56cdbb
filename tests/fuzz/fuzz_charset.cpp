// Text decoding: the first byte picks a label, the rest is decoded; the
// result must be valid UTF-8 whatever the bytes.
#include <iterator>

#include "fuzz_support.hpp"
#include "market_core/charset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kLabels[] = {"gbk",        "gb18030",      "utf-8",     "utf-16le",
                                                 "utf-16be",   "windows-1252", "big5",      "shift_jis",
                                                 "euc-kr",     "euc-jp",       "iso-2022-jp", "koi8-r",
                                                 "x-user-defined", "replacement", "nonsense", "iso-8859-2"};
  if (size == 0) return 0;
  const auto label = kLabels[data[0] % std::size(kLabels)];
  const auto bytes = fuzz::text_of(data + 1, size - 1);
  fuzz::must_encode(nlohmann::json(market::decode_text(bytes, label)));
  fuzz::must_encode(nlohmann::json(market::message_text(bytes, "text/plain; charset=" + std::string(label))));
  return 0;
}
