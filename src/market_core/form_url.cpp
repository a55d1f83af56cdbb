/*
 * Builds a request URL by appending encoded query pairs to base and path, which are copied as they
 * stand; pair order and repeated keys are kept.
 */
#include "market_core/form_url.hpp"

namespace market {

std::string form_urlencode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (const char ch : value) {
    // Unsigned, so that the shift below stays within 0 to 15: byte 0xE4 gives kHex[14] and
    // kHex[4], written %E4.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string build_form_url(std::string_view base, std::string_view path, const QueryPairs& query) {
  std::string url(base);
  url += path;
  for (std::size_t i = 0; i < query.size(); ++i) {
    url += i == 0 ? '?' : '&';
    url += form_urlencode(query[i].first);
    url += '=';
    url += form_urlencode(query[i].second);
  }
  return url;
}

}  // namespace market
