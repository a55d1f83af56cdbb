/*
 * Checks a command's JSON arguments against its rules and passes on the ones that were given and
 * accepted. read_args walks the rules, check_value decides by type, and check_record and
 * check_list call back into check_value for what they contain. A refusal therefore grows from the
 * inside out: the innermost detail gains its field or element prefix, then the frame from
 * invalid_args_text. Asset keys and search arguments are tried with the market readers, whose
 * converted result is dropped; the handler gets the JSON as sent.
 */
#include "shell/command_args.hpp"

#include "search/search_commands.hpp"
#include "market_core/types.hpp"

#include <cstddef>
#include <cstdint>

namespace shell {

namespace {

using nlohmann::json;

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + market::describe_json_value(value) + ", expected " + std::string(expected);
}

// Both list types share one wording, since this text describes the outer value; a bad element is
// described by its own type.
std::string expected_text(ArgType type) {
  switch (type) {
    case ArgType::text:
      return "a string";
    case ArgType::boolean:
      return "a boolean";
    case ArgType::number:
      return "a number";
    case ArgType::whole:
      return "a non-negative whole number";
    case ArgType::text_list:
      return "a sequence";
    case ArgType::asset_key:
      return "struct AssetKey";
    case ArgType::asset_key_list:
      return "a sequence";
    case ArgType::search_args:
      return "struct SearchArgs";
    case ArgType::auth_request_args:
      return "struct AuthRequestArgs";
    case ArgType::alert_navigation:
      return "struct AlertNotificationNavigation";
  }
  return "a value";
}

// A field of a record argument: `any` accepts every JSON value.
struct FieldRule {
  // A view, so the key must outlive the static tables below; string literals do.
  std::string_view key;
  std::optional<ArgType> type;  // nothing: any JSON value
  bool required;
};

// The tables are static, so the returned reference stays valid. A type without a table gets the
// empty one, with which check_record would accept any object.
const std::vector<FieldRule>& record_fields(ArgType type) {
  static const std::vector<FieldRule> auth = {
      {"path", ArgType::text, true},
      {"method", ArgType::text, false},
      {"body", std::nullopt, false},
      {"accessToken", ArgType::text, false},
  };
  static const std::vector<FieldRule> navigation = {
      {"ownerUserId", ArgType::text, true}, {"code", ArgType::text, true},
      {"name", ArgType::text, true},        {"market", ArgType::text, true},
      {"price", ArgType::number, true},     {"changePercent", ArgType::number, false},
      {"triggeredAt", ArgType::text, true},
  };
  static const std::vector<FieldRule> none;
  switch (type) {
    case ArgType::auth_request_args:
      return auth;
    case ArgType::alert_navigation:
      return navigation;
    default:
      return none;
  }
}

std::optional<std::string> check_record(ArgType type, const json& value) {
  if (!value.is_object()) return invalid_type(value, expected_text(type));
  for (const auto& field : record_fields(type)) {
    auto it = value.find(std::string(field.key));
    // Null counts as absent for an optional field. For a required one the two are told apart:
    // absent is a missing field, null is a type refusal.
    if (it == value.end() || it->is_null()) {
      if (field.required) {
        if (it == value.end()) return "missing field `" + std::string(field.key) + "`";
        // Reads field.type without a test, so a required field must name a type. The one untyped
        // field, body, is optional.
        return "field `" + std::string(field.key) + "`: " + invalid_type(*it, expected_text(*field.type));
      }
      continue;
    }
    if (!field.type) continue;
    // With {"path":"/a","method":5} the detail starts with "field `method`: invalid type". Keys
    // not in the table are not looked at.
    if (auto detail = check_value(*field.type, *it)) {
      return "field `" + std::string(field.key) + "`: " + *detail;
    }
  }
  return std::nullopt;
}

// whole_type only words the refusal of a value that is not an array. An empty array passes, and
// positions count from 0, so ["a", 5] fails at element 1.
std::optional<std::string> check_list(const json& value, ArgType element, ArgType whole_type) {
  if (!value.is_array()) return invalid_type(value, expected_text(whole_type));
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (auto detail = check_value(element, value[i])) {
      return "element " + std::to_string(i) + ": " + *detail;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return text;
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

std::optional<std::string> check_value(ArgType type, const json& value) {
  switch (type) {
    case ArgType::text:
      if (value.is_string()) return std::nullopt;
      break;
    case ArgType::boolean:
      if (value.is_boolean()) return std::nullopt;
      break;
    case ArgType::number:
      if (value.is_number()) return std::nullopt;
      break;
    case ArgType::whole:
      if (value.is_number_unsigned()) return std::nullopt;
      // A signed integer can still be non-negative when the value was built in code, hence the
      // second test. -1 is an invalid value, while 3.0 is stored as a float and ends as an invalid
      // type.
      if (value.is_number_integer()) {
        if (value.get<std::int64_t>() >= 0) return std::nullopt;
        return "invalid value: " + market::describe_json_value(value) + ", expected " + expected_text(type);
      }
      break;
    case ArgType::text_list:
      return check_list(value, ArgType::text, type);
    // Asset keys are read by the market area's own rules.
    case ArgType::asset_key: {
      auto read = market::read_asset_key(value);
      if (read) return std::nullopt;
      return read.error();
    }
    case ArgType::asset_key_list: {
      auto read = market::read_asset_keys(value);
      if (read) return std::nullopt;
      return read.error();
    }
    // So are search arguments (which may also come as an array of their
    // values); the reader frames its own refusal, the detail is what follows.
    case ArgType::search_args: {
      // Wrapped under args because read_search_args unwraps that key; passed bare, a value with an
      // args key of its own would lose a level.
      auto read = market::read_search_args(json{{"args", value}});
      if (read) return std::nullopt;
      // The frame with an empty detail is the prefix to cut off. Its wording must match the
      // refusal built in read_search_args, or the text would keep its frame and read_args would
      // add a second one.
      static const std::string frame = invalid_args_text("args", "search_stocks", "");
      const std::string& text = read.error();
      if (text.starts_with(frame)) return text.substr(frame.size());
      return text;
    }
    case ArgType::auth_request_args:
    case ArgType::alert_navigation:
      return check_record(type, value);
  }
  return invalid_type(value, expected_text(type));
}

ReadArgs read_args(std::string_view command, const std::vector<ArgRule>& rules, const json& args) {
  ReadArgs out;
  for (const auto& rule : rules) {
    const std::string key(rule.key);
    // A null pointer means the key is absent, which is kept apart from a key holding JSON null.
    const json* found = nullptr;
    if (args.is_object()) {
      auto it = args.find(key);
      if (it != args.end()) found = &*it;
    }
    if (found == nullptr) {
      if (!rule.required) continue;
      out.rejection = invalid_args_text(rule.key, command, missing_key_detail(command, rule.key));
      return out;
    }
    // Only an optional null is dropped. A required null goes on to check_value and gets that
    // detail, not the missing-key one.
    if (found->is_null() && !rule.required) continue;
    if (auto detail = check_value(rule.type, *found)) {
      out.rejection = invalid_args_text(rule.key, command, *detail);
      return out;
    }
    // Only keys named by a rule are copied, so extras from the page stop here. After a refusal,
    // values may already hold earlier arguments, so rejection has to be tested first.
    out.values[key] = *found;
  }
  return out;
}

}  // namespace shell
