#pragma once
// Where the application keeps its own files: its page storage, its settings
// file and its cache. They are the desktop's (XDG) folders, unless
// TAVELUND_HOME names one folder that holds data/, config/ and cache/ for
// them, as the demo does. Only the application's own files move: the
// libraries it loads (the input method, fonts, GTK's settings, dconf) go on
// reading the user's configuration, and start at login stays with the
// session's autostart folder, where the application id names the entry.

#include <filesystem>
#include <string>
#include <vector>

namespace app_config {

inline constexpr const char* kAppHomeVariable = "TAVELUND_HOME";

struct AppFolders {
  // Each empty where the desktop's folder holds the application's files.
  std::filesystem::path data, config, cache;
};

// The folders the environment names; throws std::runtime_error when
// TAVELUND_HOME is set but not an absolute path.
AppFolders app_folders();

// What a start at login runs in place of the executable: a program and its
// first arguments, one a line in TAVELUND_LOGIN_COMMAND (the demo's launcher
// names itself and --demo, so that its entry starts the demo). Empty: the
// executable itself.
inline constexpr const char* kLoginCommandVariable = "TAVELUND_LOGIN_COMMAND";
std::vector<std::string> login_command();

}  // namespace app_config
