/*
 * Remembers the path an update recorded, under a mutex because threads may share it, and prefers
 * it to the link of the running process, which is read afresh while nothing is recorded.
 */
#include "framework/update/installed.hpp"

#include <mutex>
#include <optional>
#include <string_view>

namespace framework::update {
namespace {

namespace fs = std::filesystem;

std::mutex mutex;
std::optional<fs::path> installed;

}  // namespace

fs::path executable_behind(const fs::path& exe_link) {
  constexpr std::string_view kGone = " (deleted)";
  std::error_code ec;
  const fs::path target = fs::read_symlink(exe_link, ec);
  if (ec) return {};
  // Still the running file (also one whose name really ends so): as named.
  if (fs::equivalent(target, exe_link, ec)) return target;
  const std::string text = target.string();
  // For "/opt/app (deleted)", 18 characters, the 10 of the suffix go and "/opt/app" stays. A text
  // that is only the suffix is left alone.
  if (text.size() > kGone.size() && text.compare(text.size() - kGone.size(), kGone.size(), kGone) == 0) {
    return text.substr(0, text.size() - kGone.size());
  }
  return target;
}

void record_installed_executable(const fs::path& path) {
  std::lock_guard lock(mutex);
  installed = path;
}

fs::path installed_executable() {
  {
    std::lock_guard lock(mutex);
    if (installed) return *installed;
  }
  return executable_behind("/proc/self/exe");
}

}  // namespace framework::update
