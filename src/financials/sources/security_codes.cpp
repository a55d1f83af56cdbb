/*
 * Tests strings against fixed code shapes, checking the length first and then each part by
 * position, with no trimming.
 */
#include "financials/sources/security_codes.hpp"

#include "market_core/security_identity.hpp"
#include "text/text.hpp"

namespace market::financials {

bool is_six_digit_code(std::string_view code) { return code.size() == 6 && text::is_ascii_digits(code); }

bool is_ashare_market(std::string_view market) {
  const auto exchange = exchange_from_text(market);
  return exchange && is_ashare_exchange(*exchange);
}

// The length test keeps both substr calls in range: sh600519 splits into sh and 600519.
bool is_paper_code(std::string_view code) {
  return code.size() == 8 && is_ashare_market(code.substr(0, 2)) && is_six_digit_code(code.substr(2));
}

bool is_security_code(std::string_view code) {
  if (code.size() != 9 || code[6] != '.') return false;
  const auto market = code.substr(7);
  return is_six_digit_code(code.substr(0, 6)) && (market == "SH" || market == "SZ" || market == "BJ");
}

}  // namespace market::financials
