#include "app_config/app_home.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace app_config {

AppFolders app_folders() {
  const char* home = std::getenv(kAppHomeVariable);
  if (!home || !*home) return {};
  const std::filesystem::path root(home);
  if (!root.is_absolute()) {
    throw std::runtime_error(std::string(kAppHomeVariable) + " is not an absolute path: " + home);
  }
  return {root / "data", root / "config", root / "cache"};
}

std::vector<std::string> login_command() {
  std::vector<std::string> command;
  const char* text = std::getenv(kLoginCommandVariable);
  if (!text || !*text) return command;
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    command.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return command;
}

}  // namespace app_config
