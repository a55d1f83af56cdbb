// Where the application keeps its own files, and what starts it at login, as
// the environment names them.

#include <gtest/gtest.h>

#include <sys/stat.h>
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

// Sets the environment variables that name the application's home, its settings file and its login
// command, and compares the folders, paths, argument lists and error texts that come back. A
// ScopedVariable holds each value for the length of its block, so it must be declared before the
// call it is meant for and is undone when the block ends; nullptr stands for an unset variable.
// The tests of check_app_home work on real folders under the test temporary directory, with the
// process id in their names so that runs side by side do not meet, and remove them at the end.
TEST(AppHome, OneFolderHoldsTheApplicationsDataConfigurationAndCache) {
  ScopedVariable settings("TAVELUND_SETTINGS", nullptr);
  ScopedVariable config("XDG_CONFIG_HOME", "/home/u/.config");
  {
    ScopedVariable home("TAVELUND_HOME", "/home/u/.local/share/tavelund-demo");
    const auto folders = app_config::app_folders();
    EXPECT_EQ(folders.data, "/home/u/.local/share/tavelund-demo/data");
    EXPECT_EQ(folders.config, "/home/u/.local/share/tavelund-demo/config");
    EXPECT_EQ(folders.cache, "/home/u/.local/share/tavelund-demo/cache");
    // The home wins over XDG_CONFIG_HOME, which is still set to /home/u/.config at this point.
    EXPECT_EQ(app_config::settings_path(), "/home/u/.local/share/tavelund-demo/config/tavelund/settings.json");
    // A settings file named outright wins over the home as well, and its path is used whole, with
    // no folder or file name added.
    ScopedVariable named("TAVELUND_SETTINGS", "/srv/settings.json");
    EXPECT_EQ(app_config::settings_path(), "/srv/settings.json");
  }
  // Without it, the desktop's folders.
  const auto folders = app_config::app_folders();
  // Without a home the three paths are empty rather than filled with the desktop's folders; only
  // settings_path goes on to look at XDG_CONFIG_HOME.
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
  // A process id can come round again, so what an earlier run left under this name is cleared
  // first.
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "elsewhere");
  const auto folder = [&](const char* name) {
    const auto at = base / name;
    std::filesystem::create_directories(at);
    return at;
  };
  // folder() runs while the table is being built, so "linked" and "cached" already exist when
  // their make step adds the one thing that is wrong. "missing" and "file" are bare paths: the
  // first is never created, the second becomes a regular file.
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
      // ADD_FAILURE records the miss and lets the loop go on, where FAIL would leave the test and
      // its remaining cases.
      ADD_FAILURE() << c.name << " was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "TAVELUND_HOME \"" + c.home.string() + "\" " + c.said) << c.name;
    }
  }
  // A folder of its own, with or without its three folders yet, is taken.
  for (const char* name : {"empty", "whole"}) {
    const auto at = folder(name);
    // Sets 0700 whatever the umask is: under a umask such as 002 the new folder would be
    // group-writable, which check_app_home refuses for another reason.
    std::filesystem::permissions(at, std::filesystem::perms::owner_all);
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

// A home another user may write, or that is another user's, gives that
// user the application: refused as ssh refuses such a folder of its own,
// a link judged by the folder it leads to.
TEST(AppHome, AFolderOthersMayWriteOrThatIsAnotherUsersIsRefused) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(::testing::TempDir()) / ("app-home-modes-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  // With 0700 here, other users cannot reach the world-writable folders made below while the test
  // runs.
  fs::permissions(base, fs::perms::owner_all);
  // The mode is set by chmod after creation because create_directory is subject to the umask: with
  // 022, a wanted 0777 would become 0755, which is a mode that is taken.
  const auto folder = [&](const char* name, mode_t mode, bool others = false) {
    const auto at = base / name;
    fs::create_directory(at);
    if (others && ::chown(at.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown " << at;
    ::chmod(at.c_str(), mode);
    return at;
  };
  const auto link = [&](const char* name, const fs::path& to) {
    fs::create_directory_symlink(to, base / name);
    return base / name;
  };
  const std::string others = "may be written by others (mode ";
  // Expects the system's user database to call uid 65534 "nobody"; the message carries both the
  // name and the number.
  const std::string nobody = R"(belongs to another user ("nobody", uid 65534): it must be the user's own)";
  const bool root = ::geteuid() == 0;  // only root can give a folder to another user
  // make is called only in the loop, so a skipped case never tries its chown. The rows also fix
  // which reason comes first: a folder that is another user's and 0777 is reported for its owner,
  // and 0777, writable by group and others alike, is reported for others. The sticky bit of 1777
  // excuses nothing, while 0755 is taken since others may only read.
  const struct {
    const char* name;
    std::function<fs::path()> make;
    std::string said;  // empty: taken
    bool needs_root = false;
  } cases[] = {
      {"mode 0777", [&] { return folder("open", 0777); }, others + "0777): only its owner may write it"},
      {"mode 1777, as /tmp", [&] { return folder("sticky", 01777); }, others + "1777): only its owner may write it"},
      {"mode 0770", [&] { return folder("group", 0770); }, "may be written by its group (mode 0770): only its owner may write it"},
      {"mode 0757", [&] { return folder("others-only", 0757); }, others + "0757): only its owner may write it"},
      {"a link to a 0777 folder", [&] { return link("to-open", folder("open-target", 0777)); },
       others + "0777): only its owner may write it"},
      {"another user's 0777 folder", [&] { return folder("theirs", 0777, true); }, nobody, true},
      {"another user's 0700 folder", [&] { return folder("theirs-private", 0700, true); }, nobody, true},
      {"a link to another user's 0777 folder", [&] { return link("to-theirs", folder("theirs-target", 0777, true)); },
       nobody, true},
      {"its own 0700 folder", [&] { return folder("own", 0700); }, ""},
      {"its own 0755 folder", [&] { return folder("own-readable", 0755); }, ""},
      {"a link to its own 0700 folder", [&] { return link("to-own", folder("own-target", 0700)); }, ""},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;
    const auto home_path = c.make();
    ScopedVariable home("TAVELUND_HOME", home_path.c_str());
    try {
      app_config::check_app_home();
      // Reaching this line means the home was taken, which is right only for a case with an empty
      // reason.
      EXPECT_EQ(c.said, "") << c.name << " was taken";
    } catch (const std::runtime_error& error) {
      // A case that should be taken but throws fails here, because its expected text ends right
      // after the quoted path and a space.
      EXPECT_EQ(error.what(), "TAVELUND_HOME \"" + home_path.string() + "\" " + c.said) << c.name;
    }
  }
  fs::remove_all(base);
}

// A folder its user may not write: as another user than root (who may
// write any folder), in a process of its own.
TEST(AppHomeDeathTest, AFolderItsUserCannotWriteIsRefused) {
  const std::filesystem::path at =
      std::filesystem::path(::testing::TempDir()) / ("app-home-read-only-" + std::to_string(::getpid()));
  std::filesystem::create_directories(at);
  // Mode 0555 takes away writing alone, so uid 65534 can still enter and list the folder, and the
  // missing write permission is what is left to report.
  std::filesystem::permissions(at, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                       std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                       std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  ScopedVariable home("TAVELUND_HOME", at.c_str());
  // The block runs in a child process, so giving up root there leaves the parent able to clean up.
  // Exit code 2 means setuid failed, 3 that the folder was refused and 0 that it was taken.
  // Started as root, the child does not own the folder, yet the reason expected is the failed
  // write, not the owner. The last argument is a regular expression searched for in the child's
  // stderr.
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
  // This works despite the folder's mode, since deleting an empty folder needs write permission on
  // its parent, not on itself.
  std::filesystem::remove_all(at);
}

// Each argument a line, a backslash written \\ and a line break \n: a path
// holding either (or a tab, or ESC) comes whole; any other backslash is
// refused with the value quoted.
TEST(AppHome, TheLoginCommandHasOneArgumentALineWithItsLineBreaksEscaped) {
  // Two levels of escapes meet here. In the C++ literal, \n is a real line break and parts two
  // arguments, while \\n is a backslash and an n, which login_command turns into a line break
  // inside one argument. \\\\n is two backslashes and an n, and gives one backslash followed by n.
  // A line break at the very end adds no empty argument.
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
  // The first value holds a backslash and a t, not a tab, and the second ends in a lone backslash;
  // neither is one of the two known escapes.
  for (const char* text : {"/co\\tx/launch", "/co/launch\\"}) {
    ScopedVariable command("TAVELUND_LOGIN_COMMAND", text);
    EXPECT_THROW(app_config::login_command(), std::runtime_error) << text;
  }
}

}  // namespace
