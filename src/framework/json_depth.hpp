#pragma once
// One reader for every JSON text read from outside: service replies,
// provider bodies, the update manifest, the settings file. It refuses a text
// that nests deeper than the limit as soon as it reaches the level past it,
// because writing or copying such a value recurses once per level and ends
// the process long before memory runs out, and it builds every value in time
// linear in the text (framework/json_reader.hpp).
//
// Header-only, so that areas which do not link the desktop layer (the market
// service) read JSON through the same rule.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/json_reader.hpp"

namespace framework {

// How deeply arrays and objects nest in a JSON text (strings skipped).
inline std::size_t nesting_depth(std::string_view json) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

inline bool nested_too_deep(std::string_view json, std::size_t max_depth = kMaxJsonDepth) {
  return nesting_depth(json) > max_depth;
}

// Parses like Json::parse(text, nullptr, false): a discarded value when the
// text is not JSON or nests deeper than the limit. A file that wraps values
// read at the limit in structure of its own is read with that much more.
template <class Json = nlohmann::json>
Json parse_json_or_discarded(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
  const json_reader::ScreenedText screened(text);
  Json root;
  json_reader::DomBuilder<Json> builder(root, screened, max_depth);
  if (!json_reader::sax_parse<Json>(screened, builder)) return Json(nlohmann::json::value_t::discarded);
  return root;
}

// Parses like Json::parse(text): throws Json's parse_error when the text is
// not JSON or nests deeper than the limit.
template <class Json = nlohmann::json>
Json parse_json(std::string_view text) {
  const json_reader::ScreenedText screened(text);
  Json root;
  json_reader::DomBuilder<Json> builder(root, screened);
  if (json_reader::sax_parse<Json>(screened, builder)) return root;
  if (builder.too_deep()) {
    throw Json::parse_error::create(
        101, 0, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
  }
  if (builder.error()) throw *builder.error();
  throw Json::parse_error::create(101, 0, "not a JSON text", nullptr);
}

}  // namespace framework
