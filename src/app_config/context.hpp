#pragma once
// The application context, built once at start-up from the built-in
// configuration, the embedded files and the settings.

#include <string>
#include <string_view>

#include "app_config/assets.hpp"
#include "framework/context.hpp"

namespace app_config {

struct Settings;

// A second installation beside the usual one (the demo) starts with its own
// application id in this variable: its own single instance on the session
// bus and its own storage folder names.
inline constexpr const char* kApplicationIdVariable = "TAVELUND_APP_ID";

// Whether `id` may name the application on the session bus.
bool is_application_id(std::string_view id);
// `configured`, or the id the environment names; throws std::runtime_error
// for a named id that is not one.
std::string application_id(const std::string& configured);

// The name the desktop shows for the instance with this id: the product's,
// and for the demo (an id whose last element is "demo") the product's
// followed by " 演示", so that a panel, a notification or a task bar beside
// the usual instance tells the two apart.
std::string display_name(const std::string& product_name, std::string_view identifier);

// Takes ownership of the file store. Throws std::runtime_error when the
// built-in configuration is malformed or a setting it reads is invalid.
framework::Context build_app_context(EmbeddedAssets assets, const Settings& settings);

// What the page (frontend/index.html) and the policy carry where each load
// of the page gets its own nonce: its style elements that carry it apply
// (the dialogs' scroll lock inserts one), and nothing else is let in by it.
inline constexpr const char* kPageNoncePlaceholder = "TAVELUND-PAGE-NONCE";

// The Content-Security-Policy of every served page: our own scheme, the
// page's nonce for style elements, and the given service origins for
// connections and images.
std::string content_security_policy(const std::vector<std::string>& service_origins);

// The 32 x 32 RGBA default window icon (4,096 bytes).
const std::vector<unsigned char>& default_window_icon();

}  // namespace app_config
