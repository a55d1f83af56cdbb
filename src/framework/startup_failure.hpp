#pragma once
// The end of a start that failed: exit status 101 after one line on standard
// error. Started from a desktop menu or at login nobody reads that line, so
// where a display can be opened the same text also shows in a message
// window of its own ("Tavelund", one button to close it), which closes by
// itself after a minute so that an unattended start still ends. Without a
// display, or on one that nobody looks at (a launcher's own virtual display,
// which it names by setting kUnwatchedDisplayVariable), only the line is
// written. Callable on any thread, before or after GTK is up.

#include <string>

namespace framework {

inline constexpr int kFailedStartStatus = 101;
inline constexpr unsigned kFailureWindowSeconds = 60;
// The window's text wraps at about this many characters a line.
inline constexpr int kFailureWindowLineCharacters = 60;
inline constexpr const char* kUnwatchedDisplayVariable = "TAVELUND_UNWATCHED_DISPLAY";

[[noreturn]] void end_failed_start(const std::string& line);

}  // namespace framework
