#pragma once
// Which executable a restart must start: once an update has replaced the
// installed file, the running image is no longer on disk under its name, so
// the restart executes the new file by its path.

#include <filesystem>
#include <optional>

namespace framework::update {

void record_installed_executable(const std::filesystem::path& path);
std::optional<std::filesystem::path> installed_executable();

}  // namespace framework::update
