/*
 * Reads the environment to decide where the application's files go and what a start at login runs,
 * and vets the chosen folder before use. app_folders() builds three paths from the variable's text
 * alone, without touching the disk. check_app_home() starts from those paths, asks the file system
 * about the root and each subfolder, and throws at the first rule broken. Nothing is cached, so a
 * call sees the environment of that moment; login_command() stands apart and decodes its own
 * variable.
 */
#include "app_config/app_home.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app_config/settings.hpp"

namespace app_config {
namespace {

// The refusal of TAVELUND_HOME's folder, its name quoted as the settings' texts are.
std::runtime_error home_refused(const std::filesystem::path& root, const std::string& why) {
  return std::runtime_error(std::string(kAppHomeVariable) + " " + quoted_setting_text(root.string()) + " " + why);
}

// Falls back to the bare number when the lookup fails, finds no entry or needs more room than the
// buffer has, so a refusal can still say who owns the folder.
std::string owner_name(uid_t uid) {
  struct ::passwd entry {};
  struct ::passwd* found = nullptr;
  char buffer[4096];
  const std::string id = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) {
    return quoted_setting_text(found->pw_name) + ", " + id;
  }
  return id;
}

// Drops the file type bits and keeps the permission bits: a folder of mode 040775 reads "0775".
std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

AppFolders app_folders() {
  const char* home = std::getenv(kAppHomeVariable);
  if (!home || !*home) return {};
  const std::filesystem::path root(home);
  if (!root.is_absolute()) {
    throw std::runtime_error(std::string(kAppHomeVariable) + " is not an absolute path: " + quoted_setting_text(home));
  }
  return {root / "data", root / "config", root / "cache"};
}

void check_app_home() {
  const AppFolders folders = app_folders();
  if (folders.data.empty()) return;
  const std::filesystem::path root = folders.data.parent_path();
  struct ::stat info {};
  if (::stat(root.c_str(), &info) != 0) throw home_refused(root, std::string("cannot be used: ") + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) throw home_refused(root, "is not a folder");
  if (::access(root.c_str(), W_OK | X_OK) != 0) {
    throw home_refused(root, std::string("cannot be written: ") + std::strerror(errno));
  }
  // As ssh asks of its folder: whoever else may write here could plant the
  // settings read at start, or take the store's folders as their own.
  if (info.st_uid != ::geteuid()) {
    throw home_refused(root, "belongs to another user (" + owner_name(info.st_uid) + "): it must be the user's own");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw home_refused(root, std::string("may be written by ") + ((info.st_mode & S_IWOTH) ? "others" : "its group") +
                                 " (mode " + mode_text(info.st_mode) + "): only its owner may write it");
  }
  // lstat looks at the entry itself; stat would follow a link, and the link test below could never
  // match. A subfolder that does not exist yet is accepted.
  for (const auto& folder : {folders.data, folders.config, folders.cache}) {
    if (::lstat(folder.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      throw home_refused(root, "cannot be used: " + folder.filename().string() + ": " + std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode)) {
      throw home_refused(root, "holds " + folder.filename().string() + " as a link: its files would live elsewhere");
    }
    if (!S_ISDIR(info.st_mode)) throw home_refused(root, "holds " + folder.filename().string() + " that is not a folder");
  }
}

std::vector<std::string> login_command() {
  std::vector<std::string> command;
  const char* text = std::getenv(kLoginCommandVariable);
  if (!text || !*text) return command;
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    std::string argument;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '\\') {
        argument += line[i];
        continue;
      }
      // A backslash that ends its line has no partner, so '\0' stands in for one and the test
      // below refuses it.
      const char next = i + 1 < line.size() ? line[i + 1] : '\0';
      if (next != '\\' && next != 'n') {
        throw std::runtime_error(std::string(kLoginCommandVariable) + " holds a backslash that starts neither \\\\ nor \\n: " +
                                 quoted_setting_text(text));
      }
      argument += next == 'n' ? '\n' : '\\';
      ++i;
    }
    command.push_back(std::move(argument));
    // A line break at the very end adds no argument, while an empty line between two others gives
    // an empty argument.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return command;
}

}  // namespace app_config
