#pragma once
// Readers of the loosely typed values in the financial-report replies of Sina
// and Eastmoney, and the rounding rule of their ratios. These rules belong to
// the financial reports only (the ETF and quote readers differ), hence their
// own namespace.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace market::financials {

// 2.220446049250313e-16: "non-zero" means an absolute value above this.
inline constexpr double kEpsilon = 2.220446049250313e-16;

// A finite number: a JSON number, or a text trimmed, with every "," removed
// and any trailing "%" dropped ("", "--" and "null" in any case give none).
std::optional<double> json_number(const nlohmann::json& value);

// A JSON text trimmed; none when not a text or empty after trimming.
std::optional<std::string> json_text(const nlohmann::json& value);

// A boolean; the integers 0 and 1 (written without fraction or exponent);
// the texts 0/n/no/否/false and 1/y/yes/是/true (trimmed, any ASCII case).
std::optional<bool> json_bool(const nlohmann::json& value);

// "YYYY-MM-DD": the first 10 bytes of a trimmed text whose fifth byte is "-",
// else the first 8 ASCII digits of the text joined as a date; none otherwise.
// Not checked against the calendar.
std::optional<std::string> normalize_date(std::string_view text);
// normalize_date of a JSON text; none for anything else.
std::optional<std::string> normalize_date(const nlohmann::json& value);

// The first number among the items ({"item_field", "item_value", ...})
// whose field is the first alias that yields one, then the next alias.
std::optional<double> item_number(const nlohmann::json& items, std::span<const std::string_view> aliases);
// The same over "item_tongbi" (a fraction), as a percentage rounded to 6.
std::optional<double> item_yoy_percent(const nlohmann::json& items, std::span<const std::string_view> aliases);

// "一季报", "中报", "三季报", "年报" from the MM-DD of a date, else "定期报告".
std::string report_name(std::string_view date);

// Rounded half away from zero to `decimals` places (scale, round, unscale).
double round_to(double value, int decimals);
// value × 100, then rounded to `decimals` places.
double percent_to(double value, int decimals);

// The member `key` of an object, or null for anything else.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);
// The value at a path of object members, or null when the path breaks.
const nlohmann::json& at_path(const nlohmann::json& root, std::initializer_list<std::string_view> path);

// Shortest decimal form of a double without an exponent: 1 gives "1", 1.5 "1.5".
std::string shortest_decimal(double value);

}  // namespace market::financials
