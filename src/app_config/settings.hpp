#pragma once
// Deploy-time settings: every outside host, Referer origin, server address and
// the account-service base URL. Each area owns its keys and their built-in
// production defaults; a JSON file may override any of them.
//
// The file is one flat JSON object whose values are strings, for example
//   { "market.eastmoney.push2_base": "http://127.0.0.1:18080", "tls.ca_file": "/tmp/ca.pem" }
// Its path is $TAVELUND_SETTINGS, else tavelund/settings.json in the
// application's configuration folder (app_home.hpp: $XDG_CONFIG_HOME, which
// defaults to ~/.config). A missing file means all defaults.

#include <cstddef>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace app_config {

class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Settings {
  std::map<std::string, std::string, std::less<>> values;

  // The value of `key` as the file has it, or `fallback` when the file does
  // not set it.
  std::string as_written(std::string_view key, std::string_view fallback) const;

  // The value as areas use it: as written, but a registered address key's
  // value in its canonical form (scheme and host in lower case).
  std::string get(std::string_view key, std::string_view fallback) const;

  // A base URL (scheme, host, optional port and path, no trailing slash) in
  // the plain form of address_form.hpp, scheme and host in lower case. Only
  // https is accepted, and plain http only for loopback hosts; anything else
  // throws SettingsError naming the key.
  std::string base_url(std::string_view key, std::string_view fallback) const;
};

// Where the settings file is looked for.
std::filesystem::path settings_path();

// Reads and checks a settings file. A missing file gives empty settings; a
// file that is not a flat object of strings throws SettingsError.
Settings load_settings_file(const std::filesystem::path& path);

// The process-wide settings: loaded from settings_path() on first use. The
// first load's failure is rethrown on every call, so start-up reports it.
const Settings& current_settings();

// Replaces the process-wide settings (tests, tools).
void set_current_settings(Settings settings);

// Every text from a settings file that a message shows (a value, a file
// path, a key), as standard error and the failure window alike show it: in
// JSON quotes, with control characters, the line and paragraph separators
// and the bidirectional controls as escapes, so that the message stays one
// line that reads as written. A text longer than kQuotedCharactersShown
// characters is cut there with "…" and its length named.
inline constexpr std::size_t kQuotedCharactersShown = 200;
std::string quoted_setting_text(std::string_view text);

// The text with the characters quoted_setting_text escapes written as its
// escapes, unquoted and whole: a line from outside that stays one line.
std::string line_safe_text(std::string_view text);

// True when the text holds U+0000-U+001F or U+007F, which no setting value
// may hold.
bool holds_control_character(std::string_view text);

// True for http(s) URLs whose host is localhost, 127.0.0.0/8 or [::1].
bool is_loopback_url(std::string_view url);

}  // namespace app_config
