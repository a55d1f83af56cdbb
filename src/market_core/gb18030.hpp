#pragma once
// The Encoding Standard's gb18030 decoder (which also serves the "gbk"
// labels), by its own index tables: two-byte codes by lookup, four-byte codes
// by the ranges index, malformed sequences as U+FFFD. Output is UTF-8.

#include <string>
#include <string_view>

namespace market {

std::string decode_gb18030(std::string_view bytes);

}  // namespace market
