/*
 * Loads the settings file, hands out its values and turns text from outside into one-line message
 * text. A process-wide copy is loaded on first use under a mutex, and either the settings or the
 * load's error text is kept for later calls. Values stay in the map as written; get and base_url
 * derive the canonical form on each call, and base_url also enforces the scheme rule. The message
 * helpers share one UTF-8 decoder, so counting, cutting and escaping agree on what a character is.
 */
#include "app_config/settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_config/address_form.hpp"
#include "app_config/app_home.hpp"
#include "app_config/setting_registry.hpp"
#include "framework/json_depth.hpp"

namespace app_config {
namespace {

// Guards both variables below. A set g_error takes precedence over g_settings.
std::mutex g_mutex;
std::optional<Settings> g_settings;
std::optional<std::string> g_error;

}  // namespace

std::string Settings::as_written(std::string_view key, std::string_view fallback) const {
  const auto it = values.find(key);
  // A key set to an empty string counts as set and does not fall back.
  return it == values.end() ? std::string(fallback) : it->second;
}

std::string Settings::get(std::string_view key, std::string_view fallback) const {
  std::string value = as_written(key, fallback);
  const SettingEntry* entry = find_setting(key);
  // Keys outside the table, and kinds such as file or client_token, are returned untouched, as
  // their letter case may matter.
  if (entry && is_address_kind(entry->kind)) {
    return canonical_address(value);
  }
  return value;
}

std::string Settings::base_url(std::string_view key, std::string_view fallback) const {
  std::string url = as_written(key, fallback);
  while (!url.empty() && url.back() == '/') url.pop_back();
  const auto parts = parse_plain_url(url);
  if (!parts) {
    throw SettingsError("setting " + std::string(key) +
                        " is not a URL (scheme://host[:port][/path] without white space, quotes, semicolons or "
                        "commas): " +
                        quoted_setting_text(url));
  }
  std::string canonical = canonical_address(url);
  // The canonical form changes only letter case, so the scheme's length in the original text still
  // fits: "HTTPS" is cut as "https".
  const auto scheme = canonical.substr(0, parts->scheme.size());
  if (scheme == "https") return canonical;
  // The host is taken from the canonical text, so the loopback test sees it in lower case.
  if (scheme == "http" && is_loopback_host(parse_plain_url(canonical)->host)) return canonical;
  throw SettingsError("setting " + std::string(key) +
                      " must use https (plain http only for loopback hosts): " + quoted_setting_text(url));
}

namespace {

// One character of UTF-8 at `i`: its code point and length, or U+FFFD and 1
// for a byte that starts no well-formed character.
std::pair<char32_t, std::size_t> next_character(std::string_view text, std::size_t i) {
  // char may be signed; the cast keeps bytes from 0x80 up from turning negative in the
  // comparisons.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t point = 0;
  char32_t least = 0;
  // 0xc0 and 0xc1 could only start overlong forms, and leads above 0xf4 only points past U+10FFFF,
  // so they count as stray bytes. For c3 a9 the lead leaves 3, and the next byte makes it 3 * 64 +
  // 0x29 = 0xe9.
  if (lead >= 0xc2 && lead <= 0xdf) length = 2, point = lead & 0x1f, least = 0x80;
  else if (lead >= 0xe0 && lead <= 0xef) length = 3, point = lead & 0x0f, least = 0x800;
  else if (lead >= 0xf0 && lead <= 0xf4) length = 4, point = lead & 0x07, least = 0x10000;
  else return {0xfffd, 1};
  // A sequence cut off by the end of the text gives length 1, so the reader moves on by one byte
  // and judges the rest anew.
  if (i + length > text.size()) return {0xfffd, 1};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return {0xfffd, 1};
    point = (point << 6) | (byte(i + k) & 0x3f);
  }
  // Refuses overlong forms, surrogates and points past the Unicode range: e0 80 80 decodes to 0,
  // below the least 0x800 for three bytes.
  if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return {0xfffd, 1};
  return {point, length};
}

// Characters that would end, break or reorder the line a message is shown
// in: C0 and C1 controls, DEL, the line and paragraph separators and the
// bidirectional marks, embeddings, overrides and isolates.
bool shown_as_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x061c || c == 0x200e ||
         c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// A character as a line shows it: controls and other unseen ones as \uXXXX.
void append_shown(std::string& out, char32_t c) {
  if (shown_as_escape(c)) {
    // The highest escaped point is U+2069, so four digits are enough: six characters and the
    // terminating null fit in eight bytes.
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
    out += escape;
  } else {
    append_utf8(out, c);
  }
}

}  // namespace

// Bytes that are not UTF-8 come out as U+FFFD. Backslashes and quotes stay as they are, so the
// result cannot be turned back unambiguously.
std::string line_safe_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = next_character(text, i);
    i += length;
    append_shown(out, c);
  }
  return out;
}

std::string quoted_setting_text(std::string_view text) {
  // Counts the whole text first, because a cut message names the full length and not just the part
  // shown.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); i += next_character(text, i).second) ++characters;

  std::string out = "\"";
  std::size_t i = 0;
  for (std::size_t shown = 0; i < text.size() && shown < kQuotedCharactersShown; ++shown) {
    const auto [c, length] = next_character(text, i);
    i += length;
    switch (c) {
      // continue applies to the for loop, so these characters skip append_shown but still count
      // towards the limit.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    append_shown(out, c);
  }
  // Bytes remain only when the limit ended the loop: 200 characters are shown whole, 201 are cut.
  if (i < text.size()) return out + "…\" (" + std::to_string(characters) + " characters)";
  return out + "\"";
}

bool holds_control_character(std::string_view text) {
  for (const char c : text) {
    // Without the cast, a signed char would make each byte of a Chinese character negative and so
    // pass for a control character.
    if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7f) return true;
  }
  return false;
}

bool is_loopback_url(std::string_view url) {
  // Only the origin matters: a request's path and query may hold anything.
  const auto sep = url.find("://");
  // Without "://" the end is npos and the whole text goes to the parser.
  const auto origin_end = sep == std::string_view::npos ? sep : url.find_first_of("/?#", sep + 3);
  const auto parts = parse_plain_url(url.substr(0, origin_end));
  return parts && (parts->scheme == "http" || parts->scheme == "https") &&
         is_loopback_host(parts->host);
}

std::filesystem::path settings_path() {
  // A variable that is set but empty counts as unset, here and for the two below.
  if (const char* explicit_path = std::getenv("TAVELUND_SETTINGS"); explicit_path && *explicit_path) {
    return explicit_path;
  }
  std::filesystem::path config_home = app_folders().config;
  // The application's own configuration folder wins; the environment is consulted only when that
  // is empty.
  if (!config_home.empty()) return config_home / "tavelund" / "settings.json";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config_home = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config_home = std::filesystem::path(home) / ".config";
  } else {
    config_home = ".config";
  }
  return config_home / "tavelund" / "settings.json";
}

Settings load_settings_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SettingsError("settings file " + path.string() + " cannot be read");
  std::stringstream text;
  text << in.rdbuf();

  // Malformed text comes back as a discarded value, which is tested before the object check so
  // that each failure gets its own message.
  const auto doc = framework::parse_json_or_discarded(text.str());
  if (doc.is_discarded()) {
    throw SettingsError("settings file " + path.string() + " is not valid JSON");
  }
  if (!doc.is_object()) {
    throw SettingsError("settings file " + path.string() + " must hold one JSON object");
  }
  Settings settings;
  for (const auto& [key, value] : doc.items()) {
    // One number, null or nested object refuses the whole file; no partial settings are returned.
    if (!value.is_string()) {
      throw SettingsError("settings file " + path.string() + ": value of " + quoted_setting_text(key) +
                          " must be a string");
    }
    settings.values.emplace(key, value.get<std::string>());
  }
  return settings;
}

const Settings& current_settings() {
  std::lock_guard lock(g_mutex);
  // Runs until one outcome is stored, so later changes to the file go unnoticed. Other exceptions
  // than SettingsError pass through and store nothing, which lets the next call try again.
  if (!g_settings && !g_error) {
    try {
      g_settings = load_settings_file(settings_path());
    } catch (const SettingsError& error) {
      g_error = error.what();
    }
  }
  if (g_error) throw SettingsError(*g_error);
  return *g_settings;
}

void set_current_settings(Settings settings) {
  std::lock_guard lock(g_mutex);
  g_settings = std::move(settings);
  // A stored load error would otherwise still be thrown by current_settings, which looks at it
  // first.
  g_error.reset();
}

}  // namespace app_config
