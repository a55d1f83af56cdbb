#pragma once
// "auth_request": the page's way to the account service's sign-in paths and
// the cloud watchlist from inside the desktop shell. Only a fixed list of
// paths and methods is admitted; each call builds its own HTTP client, sends
// the page's token as a bearer header when one is given, and answers the
// service's status with its JSON body whatever the status was. Nothing is
// kept between calls, and neither the body nor the token is ever logged.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "framework/command.hpp"

namespace app_config {
struct Settings;
}

namespace auth {

struct AuthRequestOptions {
  std::string base_url;  // ACCOUNT_API_BASE_URL: https, or http on a loopback host
  std::string ca_file;   // PEM bundle for tests; empty: the system store
  std::string user_agent = "tavelund-desktop/1.1.3";
  // Covers connecting, sending and reading the whole reply body.
  std::chrono::milliseconds timeout{15000};
  // A reply body above this is refused, never held whole.
  std::size_t body_cap = 4 * 1024 * 1024;
};

// The options of the process: base URL and CA file from the settings.
// Throws app_config::SettingsError for a base URL that is not allowed.
AuthRequestOptions auth_request_options(const app_config::Settings& settings);

// The canonical whitelist path for (path, upper-cased method), or the
// rejection "unsupported auth request: {METHOD} {path}".
struct NormalizedPath {
  bool ok = false;
  std::string value;  // the path, or the rejection text
};
NormalizedPath normalize_auth_path(std::string_view path, std::string_view method);

// One call: `values` holds the bridge's decoded {"args": AuthRequestArgs}.
// Resolves with {status, body}; rejects with one message text.
framework::CommandOutcome auth_request_command(const nlohmann::json& values, const AuthRequestOptions& options);

}  // namespace auth
