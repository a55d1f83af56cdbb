#pragma once
// The code forms the financial-report requests carry, checked again right
// before a value goes into a URL.

#include <string_view>

namespace market::financials {

inline constexpr const char* kCodeMessage = "A 股代码必须是 6 位数字";
inline constexpr const char* kMarketMessage = "多期财报仅支持 sh/sz/bj A 股";

// Exactly six ASCII digits.
bool is_six_digit_code(std::string_view code);
// "sh", "sz" or "bj".
bool is_ashare_market(std::string_view market);
// The market then the code, as in sh600519.
bool is_paper_code(std::string_view code);
// The code, a point and the market in upper case, as in 600519.SH.
bool is_security_code(std::string_view code);

}  // namespace market::financials
