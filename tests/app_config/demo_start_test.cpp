// The demo starts only on loopback: every address it would take, written in
// its settings file in any JSON form or left to its built-in default.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app_config/app_home.hpp"
#include "app_config/demo_start.hpp"
#include "app_config/setting_registry.hpp"
#include "scoped_variable.hpp"

namespace {

using testing_support::ScopedVariable;

// Every address of the registry on loopback, in the shape of its kind.
app_config::Settings on_loopback() {
  // Keys of other kinds get no entry. Each address has to be written out, because one that is left
  // out counts with its built-in default, and the {} case further down shows such a default being
  // refused.
  app_config::Settings settings;
  for (const auto& entry : app_config::setting_registry()) {
    if (entry.kind == app_config::SettingKind::host_port) settings.values[std::string(entry.key)] = "127.0.0.1:7709";
    else if (entry.kind == app_config::SettingKind::origin) settings.values[std::string(entry.key)] = "http://127.0.0.1:9";
    else if (entry.kind == app_config::SettingKind::https_url) settings.values[std::string(entry.key)] = "http://127.0.0.1:9/api";
  }
  return settings;
}

// The settings a file's text gives, as start-up reads them.
app_config::Settings read(const std::string& text) {
  // The process id keeps two test runs at the same time off each other's file.
  const auto path = std::filesystem::temp_directory_path() / ("demo-start-" + std::to_string(::getpid()) + ".json");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(path) << text;
  auto settings = app_config::load_settings_file(path);
  std::filesystem::remove(path);
  return settings;
}

// An empty text stands for "starts", the case in which demo_settings_refusal gives no value.
std::string refusal(const app_config::Settings& settings) {
  return app_config::demo_settings_refusal(settings, "/d/services/settings.json").value_or("");
}

TEST(DemoStart, EveryAddressOnLoopbackStartsAndAnyOtherIsRefusedWithTheWayToStartAfresh) {
  // Without the variable the message names scripts/launch, so the expected text does not depend on
  // the environment the tests run in.
  const ScopedVariable no_launcher(app_config::kLoginCommandVariable, nullptr);
  EXPECT_EQ(refusal(on_loopback()), "");
  const struct {
    const char* key;
    const char* value;
    bool starts;
  } cases[] = {
      {"account.base_url", "http://localhost:9/api", true},
      {"account.base_url", "HTTP://LOCALHOST:9/api", true},
      {"account.base_url", "http://[::1]:9/api", true},
      {"account.base_url", "https://127.1.2.3/api", true},
      {"stock.tdx.server", "localhost:7709", true},
      {"stock.tdx.server", "[::1]:7709", true},
      {"account.base_url", "https://example.com/api", false},
      {"account.base_url", "https://localhost.example.com/api", false},
      {"account.base_url", "https://127.0.0.1.example.com/api", false},
      {"account.base_url", "https://0.0.0.0/api", false},
      {"account.base_url", "https://[::ffff:127.0.0.1]/api", false},
      {"market.sina.web_origin", "https://finance.sina.com.cn", false},
      {"market.sina.finance_referer", "https://finance.sina.com.cn/", false},
      {"stock.tdx.server", "119.147.212.81:7709", false},
      {"stock.tdx.server", "128.0.0.1:7709", false},
  };
  for (const auto& c : cases) {
    auto settings = on_loopback();
    // One address is replaced in settings that start, so a refusal can only come from this key.
    settings.values[c.key] = c.value;
    const std::string why = refusal(settings);
    if (c.starts) {
      EXPECT_EQ(why, "") << c.key << " " << c.value;
    } else {
      EXPECT_EQ(why, std::string("demo: its settings \"/d/services/settings.json\" name ") + c.key + " \"" + c.value +
                         "\", which lies beyond this machine; scripts/launch --demo --reset starts the demo afresh")
          << c.key << " " << c.value;
    }
  }
}

TEST(DemoStart, AFileInAnyJsonFormOrOneThatLeavesAnAddressOutIsRefused) {
  const ScopedVariable no_launcher(app_config::kLoginCommandVariable, nullptr);
  const struct {
    const char* text;
    const char* said;
  } cases[] = {
      {R"({"account.base_url": "https:\/\/example.com"})", "name account.base_url \"https://example.com\", which"},
      {R"({"account.base_url": "https\u003a//example.com"})", "name account.base_url \"https://example.com\", which"},
      {"{}", "leave out account.base_url, whose built-in \"https://api.vantrelo.cn/api\" lies"},
      {R"({"account.base_url": "http://127.0.0.1:9/api"})", "leave out updater.host, whose built-in \"https://update.vantrelo.cn\" lies"},
  };
  for (const auto& c : cases) {
    const std::string why = refusal(read(c.text));
    EXPECT_NE(why.find(c.said), std::string::npos) << c.text << ": " << why;
    EXPECT_TRUE(why.ends_with(" beyond this machine; scripts/launch --demo --reset starts the demo afresh")) << why;
  }
}

TEST(DemoStart, TheWayToStartAfreshNamesTheLauncherThatStartedItWhole) {
  // The variable holds the launcher's path, a line break and --demo. A path with a space goes into
  // single quotes. A single quote inside it closes the quotes, stands in double quotes and opens
  // them again, so that a shell reads it's as one word.
  const struct {
    const char* login_command;
    const char* afresh;
  } cases[] = {
      {nullptr, "scripts/launch --demo --reset"},
      {"/opt/tavelund/scripts/launch\n--demo", "/opt/tavelund/scripts/launch --demo --reset"},
      {"/var/tmp/a b/scripts/launch\n--demo", "'/var/tmp/a b/scripts/launch' --demo --reset"},
      {"/var/tmp/it's/scripts/launch\n--demo", "'/var/tmp/it'\"'\"'s/scripts/launch' --demo --reset"},
  };
  for (const auto& c : cases) {
    const ScopedVariable launcher(app_config::kLoginCommandVariable, c.login_command);
    EXPECT_EQ(app_config::demo_afresh_command(), c.afresh);
  }
  // A line break in the path stays one line.
  const ScopedVariable launcher(app_config::kLoginCommandVariable, "/a\\nb/launch\n--demo");
  auto settings = on_loopback();
  settings.values["updater.host"] = "https://update.vantrelo.cn";
  EXPECT_NE(refusal(settings).find("; '/a\\u000ab/launch' --demo --reset starts the demo afresh"), std::string::npos)
      << refusal(settings);
}

TEST(DemoStart, TheDemoIsTheInstanceWhoseIdEndsInDemo) {
  // Something must stand before the last ".demo", so neither "demo" nor ".demo" counts, nor does a
  // "demo" in the middle.
  for (const char* id : {"cn.vantrelo.tavelund.demo", "a.demo"}) EXPECT_TRUE(app_config::is_demo_identifier(id)) << id;
  for (const char* id : {"cn.vantrelo.tavelund", "demo", ".demo", "cn.vantrelo.tavelund.demos", "cn.demo.tavelund"}) {
    EXPECT_FALSE(app_config::is_demo_identifier(id)) << id;
  }
  {
    // The inner block ends this guard before the next one sets the same variable.
    const ScopedVariable id("TAVELUND_APP_ID", nullptr);
    EXPECT_FALSE(app_config::started_as_demo());
  }
  const ScopedVariable id("TAVELUND_APP_ID", "cn.vantrelo.tavelund.demo");
  EXPECT_TRUE(app_config::started_as_demo());
}

}  // namespace
