/*
 * Finds values in a bridge message by quotes and brackets, so that a command can parse only the
 * parts it needs. string_end and value_end measure one value, and member_texts and message_command
 * use them to walk an object's members. message_command yields the name for routing;
 * read_call_args later takes the text out of the call, checks its nesting and fills args, either
 * whole or for the given keys. The views that member_texts returns point into the text it was
 * given, which must outlive them.
 */
#include "framework/bridge_message.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "framework/command.hpp"
#include "framework/json_depth.hpp"
#include "text/utf8.hpp"

namespace framework {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The end (one past the closing quote) of the string starting at `at`, or npos.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

// The end of the value starting at `at` (an array or object by its brackets,
// a string by its quotes, anything else up to the next separator), or npos.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  const char first = text[at];
  if (first == '"') return string_end(text, at);
  if (first == '[' || first == '{') {
    // Both kinds of bracket share one count. The opening one at `at` raises it to 1 first, so the
    // decrement below never starts from zero.
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        i = string_end(text, i);
        if (i == std::string_view::npos) return i;
        // string_end points past the closing quote; the loop's own increment would otherwise skip
        // the character there, perhaps the closing bracket.
        --i;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return i + 1;
      }
    }
    return std::string_view::npos;
  }
  std::size_t i = at;
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !is_space(text[i])) ++i;
  // No characters before the separator means the value is missing, as in {"a":,}, and counts as a
  // failure.
  return i == at ? std::string_view::npos : i;
}

// A JSON string's text decoded, or nothing when it is not one.
std::optional<std::string> decode_string(std::string_view quoted) {
  if (quoted.find('\\') == std::string_view::npos) {
    // Without escapes only the quotes and control characters need a look.
    for (const char c : quoted) {
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    // Dropping the first and last character needs both quotes present; callers pass slices that
    // string_end has measured.
    return std::string(quoted.substr(1, quoted.size() - 2));
  }
  // The false makes a malformed string come back as a discarded value instead of an exception, and
  // the type check below turns that into nothing.
  const auto value = nlohmann::json::parse(quoted, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Whether a key (with its quotes) reads as `wanted`.
bool key_is(std::string_view quoted, std::string_view wanted) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == wanted;
  const auto key = decode_string(quoted);
  return key && *key == wanted;
}

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (!text::is_utf8_continuation(byte)) ++units;  // a sequence starts
    // The lead byte of a four-byte sequence counts a second time: F0 9F 98 80 gives 2 units, while
    // C3 A9 gives 1.
    if (byte >= 0xF0) ++units;           // beyond the first plane: a surrogate pair
  }
  return units;
}

std::optional<MemberTexts> member_texts(std::string_view text, const std::vector<std::string_view>& keys) {
  MemberTexts found(keys.size());
  std::size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  at = skip_space(text, at + 1);
  if (at < text.size() && text[at] == '}') {
    return skip_space(text, at + 1) == text.size() ? std::optional(found) : std::nullopt;
  }
  while (true) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t key_end = string_end(text, at);
    if (key_end == std::string_view::npos) return std::nullopt;
    const std::string_view quoted_key = text.substr(at, key_end - at);
    at = skip_space(text, key_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = skip_space(text, at + 1);
    const std::size_t end = value_end(text, at);
    if (end == std::string_view::npos) return std::nullopt;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      // There is no early exit, so a later member with the same key overwrites the earlier slot.
      if (key_is(quoted_key, keys[k])) found[k] = text.substr(at, end - at);
    }
    at = skip_space(text, end);
    if (at < text.size() && text[at] == ',') {
      // The next round demands a quote, so a comma before the closing brace is refused.
      at = skip_space(text, at + 1);
      continue;
    }
    if (at < text.size() && text[at] == '}') break;
    return std::nullopt;
  }
  // Only white space may follow the closing brace.
  if (skip_space(text, at + 1) != text.size()) return std::nullopt;
  return found;
}

std::optional<std::string> message_command(std::string_view message) {
  // The first "cmd" member ends the scan: the page writes it first, so the
  // arguments after it are never looked at here.
  std::size_t at = skip_space(message, 0);
  if (at >= message.size() || message[at] != '{') return std::nullopt;
  at = skip_space(message, at + 1);
  while (at < message.size() && message[at] == '"') {
    const std::size_t key_end = string_end(message, at);
    if (key_end == std::string_view::npos) return std::nullopt;
    const std::string_view quoted_key = message.substr(at, key_end - at);
    at = skip_space(message, key_end);
    if (at >= message.size() || message[at] != ':') return std::nullopt;
    at = skip_space(message, at + 1);
    const std::size_t end = value_end(message, at);
    if (end == std::string_view::npos) return std::nullopt;
    if (key_is(quoted_key, "cmd")) {
      if (message[at] != '"') return std::nullopt;
      return decode_string(message.substr(at, end - at));
    }
    at = skip_space(message, end);
    if (at >= message.size() || message[at] != ',') return std::nullopt;
    at = skip_space(message, at + 1);
  }
  return std::nullopt;
}

std::string not_a_message_text() { return "invalid bridge message: expected {cmd, args}"; }

namespace {
std::string too_deep_text() {
  return "invalid bridge message: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}
}  // namespace

std::optional<std::string> read_call_args(CommandCall& call) {
  if (!call.message) return std::nullopt;
  // The move leaves call.message empty, so a second call returns at once and keeps the args
  // already read. The nesting is then measured on the raw text, before the parser builds anything
  // from it.
  const auto text = std::move(call.message);
  if (nested_too_deep(*text)) return too_deep_text();
  auto message = nlohmann::json::parse(*text, nullptr, false);
  if (!message.is_object()) return not_a_message_text();
  // The message goes with this call: its arguments are moved out, not copied.
  const auto args = message.find("args");
  // Explicit null arguments become an empty object, just like absent ones.
  call.args = args == message.end() || args->is_null() ? nlohmann::json::object() : std::move(*args);
  return std::nullopt;
}

std::optional<std::string> read_call_args(CommandCall& call, const std::vector<std::string_view>& keys) {
  if (!call.message) return std::nullopt;
  // This local keeps the text alive while top, args and found still point into it.
  const auto message = std::move(call.message);
  if (nested_too_deep(*message)) return too_deep_text();
  const auto top = member_texts(*message, {"args"});
  if (!top) return not_a_message_text();
  call.args = nlohmann::json::object();
  const auto args = (*top)[0];
  if (!args || *args == "null") return std::nullopt;
  const auto found = member_texts(*args, keys);
  if (!found) {
    // The command still runs in this case; the empty array is no refusal.
    call.args = nlohmann::json::array();
    return std::nullopt;
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    // An absent key gets no entry in args, not even a null. For keys {"a"}, the arguments
    // {"a":1,"b":[2]} give {"a":1}.
    if (!(*found)[k]) continue;
    auto value = nlohmann::json::parse(*(*found)[k], nullptr, false);
    // One requested value that does not parse refuses the whole message, though args may already
    // hold the keys before it.
    if (value.is_discarded()) return not_a_message_text();
    call.args[std::string(keys[k])] = std::move(value);
  }
  return std::nullopt;
}

}  // namespace framework
