#pragma once
// Replaces the installed executable with a new one: written into a staging
// folder beside it (same file system), then renamed over it in one step.

#include <filesystem>
#include <string>

namespace framework::update {

// Throws std::runtime_error when the folder of `executable` cannot take the
// new file ("... is not writable"), before anything is downloaded.
void check_install_folder(const std::filesystem::path& executable);

// Throws std::runtime_error, leaving `executable` untouched, on any failure.
void install_executable(const std::filesystem::path& executable, const std::string& bytes);

}  // namespace framework::update
