// Where the application keeps its own files, and what starts it at login, as
// the environment names them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_config/app_home.hpp"
#include "app_config/settings.hpp"

namespace {

// Sets a variable for one scope and puts the earlier value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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

TEST(AppHome, ARelativeFolderIsRefusedWithItsName) {
  ScopedVariable home("TAVELUND_HOME", "tavelund-demo");
  try {
    app_config::app_folders();
    FAIL() << "a relative folder was taken";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "TAVELUND_HOME is not an absolute path: tavelund-demo");
  }
}

TEST(AppHome, TheLoginCommandHasOneArgumentALine) {
  const struct {
    const char* text;
    std::vector<std::string> command;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"/opt/my tools/launch", {"/opt/my tools/launch"}},
      {"/src/tavelund/scripts/launch\n--demo", {"/src/tavelund/scripts/launch", "--demo"}},
      {"/bin/launch\n--demo\n", {"/bin/launch", "--demo"}},
  };
  for (const auto& c : cases) {
    ScopedVariable command("TAVELUND_LOGIN_COMMAND", c.text);
    EXPECT_EQ(app_config::login_command(), c.command) << (c.text ? c.text : "(unset)");
  }
}

}  // namespace
