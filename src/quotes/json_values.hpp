#pragma once
// Reading loosely typed provider JSON: numbers that may arrive as texts,
// texts that may arrive as numbers.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quotes {

// A JSON number, or a text holding a decimal literal (trimmed; optional sign,
// digits, optional fraction and exponent); finite values only. "--", "1,234",
// "", "inf", null, booleans, arrays and objects give nothing.
std::optional<double> json_number(const nlohmann::json& value);

// A JSON text trimmed (possibly empty), or a JSON number's own text
// (integers without a fraction, other numbers in their shortest form).
std::optional<std::string> json_text(const nlohmann::json& value);

// The text argument `key` of a command's arguments object, or nullptr when it
// is absent or not a text. The bridge checks names and types first; this only
// guards a handler reached without them.
const std::string* text_arg(const nlohmann::json& args, const char* key);

}  // namespace quotes
