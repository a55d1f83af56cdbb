#pragma once
// The application context, built once at start-up from the built-in
// configuration, the embedded files and the settings.

#include "app_config/assets.hpp"
#include "framework/context.hpp"

namespace app_config {

struct Settings;

// Takes ownership of the file store. Throws std::runtime_error when the
// built-in configuration is malformed or a setting it reads is invalid.
framework::Context build_app_context(EmbeddedAssets assets, const Settings& settings);

// The Content-Security-Policy of every served page: our own scheme, and the
// given service origins for connections and images.
std::string content_security_policy(const std::vector<std::string>& service_origins);

// The 32 x 32 RGBA default window icon (4,096 bytes).
const std::vector<unsigned char>& default_window_icon();

}  // namespace app_config
