// Where the application keeps its own files, and what starts it at login, as
// the environment names them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_config/app_home.hpp"
#include "app_config/settings.hpp"
#include "scoped_variable.hpp"

namespace {

using testing_support::ScopedVariable;

TEST(AppHome, OneFolderHoldsTheApplicationsDataConfigurationAndCache) {
  ScopedVariable settings("TAVELUND_SETTINGS", nullptr);
  ScopedVariable config("XDG_CONFIG_HOME", "/home/u/.config");
  {
    ScopedVariable home("TAVELUND_HOME", "/home/u/.local/share/tavelund-demo");
    const auto folders = app_config::app_folders();
    EXPECT_EQ(folders.data, "/home/u/.local/share/tavelund-demo/data");
    EXPECT_EQ(folders.config, "/home/u/.local/share/tavelund-demo/config");
    EXPECT_EQ(folders.cache, "/home/u/.local/share/tavelund-demo/cache");
    EXPECT_EQ(app_config::settings_path(), "/home/u/.local/share/tavelund-demo/config/tavelund/settings.json");
    ScopedVariable named("TAVELUND_SETTINGS", "/srv/settings.json");
    EXPECT_EQ(app_config::settings_path(), "/srv/settings.json");
  }
  // Without it, the desktop's folders.
  const auto folders = app_config::app_folders();
  EXPECT_TRUE(folders.data.empty() && folders.config.empty() && folders.cache.empty());
  EXPECT_EQ(app_config::settings_path(), "/home/u/.config/tavelund/settings.json");
}

TEST(AppHome, ARelativeFolderIsRefusedWithItsNameQuoted) {
  ScopedVariable home("TAVELUND_HOME", "tavelund-demo\x1b[2J\n\u202e");
  try {
    app_config::app_folders();
    FAIL() << "a relative folder was taken";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), R"(TAVELUND_HOME is not an absolute path: "tavelund-demo\u001b[2J\n\u202e")");
  }
}

// A home that cannot hold the application's files stops start-up with its
// reason: nothing runs without storage, and no file or mode change lands
// outside it through a link.
TEST(AppHome, AFolderTheApplicationCannotKeepItsFilesInIsRefusedWithItsReason) {
  const std::filesystem::path base =
      std::filesystem::path(::testing::TempDir()) / ("app-home-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "elsewhere");
  const auto folder = [&](const char* name) {
    const auto at = base / name;
    std::filesystem::create_directories(at);
    return at;
  };
  const struct {
    const char* name;
    std::filesystem::path home;
    std::function<void(const std::filesystem::path&)> make;
    std::string said;
  } cases[] = {
      {"no such folder", base / "missing", [](auto&) {}, "cannot be used: No such file or directory"},
      {"a file", base / "file", [](auto& at) { std::ofstream(at) << "x"; }, "is not a folder"},
      {"data a link", folder("linked"),
       [&](auto& at) { std::filesystem::create_directory_symlink(base / "elsewhere", at / "data"); },
       "holds data as a link: its files would live elsewhere"},
      {"cache a file", folder("cached"), [](auto& at) { std::ofstream(at / "cache") << "x"; },
       "holds cache that is not a folder"},
  };
  for (const auto& c : cases) {
    c.make(c.home);
    ScopedVariable home("TAVELUND_HOME", c.home.c_str());
    try {
      app_config::check_app_home();
      ADD_FAILURE() << c.name << " was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "TAVELUND_HOME \"" + c.home.string() + "\" " + c.said) << c.name;
    }
  }
  // A folder of its own, with or without its three folders yet, is taken.
  for (const char* name : {"empty", "whole"}) {
    const auto at = folder(name);
    if (std::string(name) == "whole") {
      for (const char* sub : {"data", "config", "cache"}) std::filesystem::create_directory(at / sub);
    }
    ScopedVariable home("TAVELUND_HOME", at.c_str());
    EXPECT_NO_THROW(app_config::check_app_home()) << name;
  }
  {
    ScopedVariable home("TAVELUND_HOME", nullptr);
    EXPECT_NO_THROW(app_config::check_app_home());
  }
  std::filesystem::remove_all(base);
}

// A folder its user may not write: as another user than root (who may
// write any folder), in a process of its own.
TEST(AppHomeDeathTest, AFolderItsUserCannotWriteIsRefused) {
  const std::filesystem::path at =
      std::filesystem::path(::testing::TempDir()) / ("app-home-read-only-" + std::to_string(::getpid()));
  std::filesystem::create_directories(at);
  std::filesystem::permissions(at, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                       std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                       std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  ScopedVariable home("TAVELUND_HOME", at.c_str());
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(2);
        try {
          app_config::check_app_home();
        } catch (const std::runtime_error& error) {
          std::fprintf(stderr, "%s\n", error.what());
          std::_Exit(3);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3), "TAVELUND_HOME \"" + at.string() + "\" cannot be written: Permission denied");
  std::filesystem::remove_all(at);
}

// Each argument a line, a backslash written \\ and a line break \n: a path
// holding either (or a tab, or ESC) comes whole; any other backslash is
// refused with the value quoted.
TEST(AppHome, TheLoginCommandHasOneArgumentALineWithItsLineBreaksEscaped) {
  const struct {
    const char* text;
    std::vector<std::string> command;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"/opt/my tools/launch", {"/opt/my tools/launch"}},
      {"/src/tavelund/scripts/launch\n--demo", {"/src/tavelund/scripts/launch", "--demo"}},
      {"/bin/launch\n--demo\n", {"/bin/launch", "--demo"}},
      {"/co\\nnew/scripts/launch\n--demo", {"/co\nnew/scripts/launch", "--demo"}},
      {"/co\\\\nnew/a\\\\b\n--demo", {"/co\\nnew/a\\b", "--demo"}},
      {"/co\ttab/\x1b[31mred/launch\n--demo", {"/co\ttab/\x1b[31mred/launch", "--demo"}},
  };
  for (const auto& c : cases) {
    ScopedVariable command("TAVELUND_LOGIN_COMMAND", c.text);
    EXPECT_EQ(app_config::login_command(), c.command) << (c.text ? c.text : "(unset)");
  }
  for (const char* text : {"/co\\tx/launch", "/co/launch\\"}) {
    ScopedVariable command("TAVELUND_LOGIN_COMMAND", text);
    EXPECT_THROW(app_config::login_command(), std::runtime_error) << text;
  }
}

}  // namespace
