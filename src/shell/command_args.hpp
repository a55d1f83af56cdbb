#pragma once
// The bridge's own argument rules: how each value argument of an
// application command is read out of the page's arguments object, and the
// exact texts a refused argument is answered with. Handlers of the home areas
// never see an argument that broke these rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

// What the bridge accepts for one value argument.
enum class ArgType {
  text,               // a string
  boolean,            // true or false only
  number,             // any JSON number
  whole,              // a JSON integer that is not negative
  text_list,          // an array of strings
  asset_key,          // AssetKey, read by the market area's own rules
  asset_key_list,     // an array of AssetKey
  search_args,        // SearchArgs, read by the market area's own rules
  auth_request_args,  // AuthRequestArgs: {path, method?, body?, accessToken?}
  alert_navigation,   // AlertNotificationNavigation
};

struct ArgRule {
  std::string_view key;
  ArgType type;
  bool required = true;
};

// The frame of every argument refusal.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);
// The detail of a required key that is absent.
std::string missing_key_detail(std::string_view command, std::string_view key);

// Checks `value` (present, not null) against `type`; the reader's one-line
// account of the first failure, or nothing when it converts.
std::optional<std::string> check_value(ArgType type, const nlohmann::json& value);

// The outcome of reading a command's value arguments.
struct ReadArgs {
  // Set when an argument was refused: the rejection text of the first one.
  std::optional<std::string> rejection;
  // Only the keys that were given (optional ones that were absent or null
  // are left out), with the values the page sent.
  nlohmann::json values = nlohmann::json::object();
};

// Reads `rules` in order from `args` for `command`; stops at the first
// refused argument. When `args` is not an object every key counts as absent.
ReadArgs read_args(std::string_view command, const std::vector<ArgRule>& rules, const nlohmann::json& args);

}  // namespace shell
