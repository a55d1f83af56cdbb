#include "framework/update/installed.hpp"

#include <mutex>

namespace framework::update {
namespace {
std::mutex mutex;
std::optional<std::filesystem::path> installed;
}  // namespace

void record_installed_executable(const std::filesystem::path& path) {
  std::lock_guard lock(mutex);
  installed = path;
}

std::optional<std::filesystem::path> installed_executable() {
  std::lock_guard lock(mutex);
  return installed;
}

}  // namespace framework::update
