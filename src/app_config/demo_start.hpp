#pragma once
// The demo (the instance whose application id ends in ".demo", which
// scripts/launch --demo starts on services of its own) never reaches beyond
// the machine: it starts only when every address it would use is on
// loopback. Its launcher checks its services' settings too, but only the
// app knows every address it takes, its built-in defaults included.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_config/settings.hpp"

namespace app_config {

// An id whose last element is "demo".
bool is_demo_identifier(std::string_view id);

// Whether this start is the demo's: the application id in use (the built-in
// one, or TAVELUND_APP_ID's) is a demo id. Throws std::runtime_error for a
// TAVELUND_APP_ID that is no application id.
bool started_as_demo();

// What starts the demo afresh, as one line shows it: the command its start
// at login runs (TAVELUND_LOGIN_COMMAND: the launcher and --demo) followed
// by --reset, each word quoted for a shell where it needs it; without one,
// "scripts/launch --demo --reset".
std::string demo_afresh_command();

// Why the demo must not start on these settings, read from `path`: the
// first address beyond loopback, named with its key and value, and how to
// start afresh. nullopt when every address is on loopback.
std::optional<std::string> demo_settings_refusal(const Settings& settings, const std::filesystem::path& path);

}  // namespace app_config
