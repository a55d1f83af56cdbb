#pragma once
// Query strings in the application/x-www-form-urlencoded form the data
// services expect: ASCII letters, digits and * - . _ unchanged, a space as
// "+", every other byte percent-encoded (upper-case hex).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace market {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

std::string form_urlencode(std::string_view value);

// base + path + "?" + the encoded pairs joined by "&" (no "?" when empty).
std::string build_form_url(std::string_view base, std::string_view path, const QueryPairs& query);

}  // namespace market
