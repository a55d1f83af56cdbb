#pragma once
// Deploy-time settings: every outside host, Referer origin, server address and
// the account-service base URL. Each area owns its keys and their built-in
// production defaults; a JSON file may override any of them.
//
// The file is one flat JSON object whose values are strings, for example
//   { "market.eastmoney.push2_base": "http://127.0.0.1:18080", "tls.ca_file": "/tmp/ca.pem" }
// Its path is $TAVELUND_SETTINGS, else $XDG_CONFIG_HOME/tavelund/settings.json
// (XDG_CONFIG_HOME defaulting to ~/.config). A missing file means all defaults.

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

  // The value of `key`, or `fallback` when the file does not set it.
  std::string get(std::string_view key, std::string_view fallback) const;

  // A base URL (scheme, host, optional port and path, no trailing slash) in
  // the plain form of address_form.hpp. Only https is accepted, and plain
  // http only for loopback hosts; anything else throws SettingsError naming
  // the key.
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

// A value as a refusal shows it: in JSON quotes, so that white space and
// control characters are seen and the message stays one line.
std::string quoted_value(std::string_view value);

// True for http(s) URLs whose host is localhost, 127.0.0.0/8 or [::1].
bool is_loopback_url(std::string_view url);

}  // namespace app_config
