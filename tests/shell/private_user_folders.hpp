#pragma once
// The user folders a start writes to (XDG data, config, cache and runtime;
// the status icon's files among them), of one test's own and removed after
// it: a test never writes into the user's, nor into a running Tavelund's.
//
// A death test's child runs the test again from its start: it finds its
// parent's folders in the environment it inherited and writes there, so the
// parent removes everything the child made.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace testing_support {

class PrivateUserFolders {
 public:
  PrivateUserFolders() {
    if (const char* inherited = std::getenv(kMarker); inherited && std::filesystem::is_directory(inherited)) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelund-user-folders-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the test's user folders");
    owned_ = pattern;
    set(kMarker, owned_);
    for (const auto& [variable, folder] : kFolders) {
      const auto path = owned_ / folder;
      std::filesystem::create_directory(path);
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
      set(variable, path);
    }
  }
  ~PrivateUserFolders() {
    if (owned_.empty()) return;
    for (const auto& [variable, before] : before_) {
      if (before) {
        ::setenv(variable.c_str(), before->c_str(), 1);
      } else {
        ::unsetenv(variable.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(owned_, ignored);
  }
  PrivateUserFolders(const PrivateUserFolders&) = delete;
  PrivateUserFolders& operator=(const PrivateUserFolders&) = delete;

  // The folder that holds them (the parent's, in a death test's child).
  std::filesystem::path root() const { return std::getenv(kMarker); }

 private:
  static constexpr const char* kMarker = "TAVELUND_TEST_USER_FOLDERS";
  static constexpr std::pair<const char*, const char*> kFolders[] = {
      {"XDG_DATA_HOME", "data"},
      {"XDG_CONFIG_HOME", "config"},
      {"XDG_CACHE_HOME", "cache"},
      {"XDG_RUNTIME_DIR", "runtime"},
  };

  void set(const std::string& variable, const std::filesystem::path& value) {
    const char* before = std::getenv(variable.c_str());
    before_.emplace(variable, before ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(variable.c_str(), value.c_str(), 1);
  }

  std::filesystem::path owned_;
  std::map<std::string, std::optional<std::string>> before_;
};

}  // namespace testing_support
