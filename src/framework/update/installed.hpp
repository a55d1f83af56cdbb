#pragma once
// The installed executable: the file a restart starts and a start at login
// names. An update renames the new version over it, and from then on
// /proc/self/exe names the running image "<path> (deleted)", a file that is
// gone; the installed file is the one at <path>.

#include <filesystem>

namespace framework::update {

// The file an update last wrote, else the file this process started from
// (empty when the system does not say).
std::filesystem::path installed_executable();
void record_installed_executable(const std::filesystem::path& path);

// The path of the file that `exe_link` (/proc/<pid>/exe) points at, without
// the " (deleted)" the system adds once that file was replaced or removed.
std::filesystem::path executable_behind(const std::filesystem::path& exe_link);

}  // namespace framework::update
