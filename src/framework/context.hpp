#pragma once
// The application context: everything the framework needs from the
// application's built-in configuration, built once before the application.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/authority.hpp"
#include "framework/window_description.hpp"

namespace framework {

// One answer of the private scheme.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

struct PackageInfo {
  std::string name;        // "Tavelund"
  std::string version;     // "1.8.6"
  std::string short_name;  // "tavelund"
};

struct Context {
  std::string identifier;  // reverse-domain application id
  PackageInfo package;
  // What the desktop shows as this instance's name (the status item, the
  // notifications); empty: the package's name.
  std::string display_name;
  std::vector<WindowDescription> windows;  // declared windows, in order
  // The folders the pages' storage and its cache go in, each under the
  // application id; empty: the desktop's (XDG) data and cache folders.
  // data_home is a folder of the application's home: the store made below
  // that home (private_folder.hpp) makes it owner-only too.
  std::string data_home;
  std::string cache_home;
  Authority authority;
  // Serves one request of the private scheme by its full URI.
  std::function<AssetResponse(const std::string& uri)> serve_asset;
  // Plugin settings by plugin name ("updater" -> {endpoints, pubkey, ...}).
  nlohmann::json plugin_settings = nlohmann::json::object();
  // Default icon of every window without one: 32 x 32 RGBA bytes (may be empty).
  std::vector<unsigned char> default_window_icon_rgba;
  // Sent as Content-Security-Policy with every file of the private scheme
  // (nothing when empty).
  std::string content_security_policy;
  // Where this text stands in the policy and in a page (HTML) it is replaced
  // by a nonce drawn afresh for each response (framework/page_nonce.hpp), so
  // every load of a page has its own. Empty: nothing is replaced.
  std::string page_nonce_placeholder;
  // A certificate file (PEM) whose certificates the pages accept from these
  // hosts besides the system's trust: a deployment's own loopback services
  // (the demo's), whose certificate the settings name. Empty: none.
  std::string page_certificates_file;
  std::vector<std::string> page_certificate_hosts;
  // Extra values handed to every page in window.__TAVELUND_SHELL__ besides
  // platform, windowLabel and version (e.g. accountBaseUrl), in order.
  nlohmann::ordered_json shell_values = nlohmann::ordered_json::object();
};

// The private scheme and the origin of every page served from it.
inline constexpr const char* kScheme = "tavelund";
inline constexpr const char* kOrigin = "tavelund://localhost";

}  // namespace framework
