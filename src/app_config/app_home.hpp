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
// TAVELUND_HOME is set but not an absolute path (its value quoted).
AppFolders app_folders();

// Throws std::runtime_error, naming the reason, when TAVELUND_HOME is set
// but names no folder the user can write, one that is not the user's own or
// that its group or others may write (a link is judged by the folder it
// leads to), or its data/, config/ or cache/ is a link or no folder: the
// files, and the owner-only mode given to their folders, would land outside
// it or in another user's hands. Start-up stops on it.
void check_app_home();

// What a start at login runs in place of the executable: a program and its
// first arguments, one a line in TAVELUND_LOGIN_COMMAND, each with a
// backslash written "\\" and a line break "\n", so that any path reaches the
// entry whole (the demo's launcher names itself and --demo, so that its
// entry starts the demo). Empty: the executable itself. Throws
// std::runtime_error for any other backslash.
inline constexpr const char* kLoginCommandVariable = "TAVELUND_LOGIN_COMMAND";
std::vector<std::string> login_command();

// A launcher that could not start what the executable needs (the demo's
// services) names its reason here and starts the executable anyway: its
// start then ends with that line as its own failed starts end, in the
// failure window where a display is watched, so that a start at login that
// fails says so.
inline constexpr const char* kLaunchFailureVariable = "TAVELUND_LAUNCH_FAILURE";

}  // namespace app_config
