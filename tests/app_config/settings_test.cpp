#include "app_config/settings.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace {

std::filesystem::path write_temp(const std::string& name, const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(Settings, MissingFileGivesDefaults) {
  const auto settings = app_config::load_settings_file("/nonexistent/tavelund/settings.json");
  EXPECT_EQ(settings.get("any.key", "fallback"), "fallback");
}

TEST(Settings, FileOverridesDefaults) {
  const auto path = write_temp("tavelund-settings-ok.json", R"({"a.host":"https://example.test"})");
  const auto settings = app_config::load_settings_file(path);
  EXPECT_EQ(settings.get("a.host", "https://default"), "https://example.test");
  EXPECT_EQ(settings.get("b.host", "https://default"), "https://default");
}

TEST(Settings, MalformedFilesAreRefusedWithTheirReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  for (const Case& c : {Case{"{not json", "is not valid JSON"}, Case{"[1,2]", "must hold one JSON object"},
                        Case{R"({"a":1})", "must be a string"}}) {
    const auto path = write_temp("tavelund-settings-bad.json", c.text);
    try {
      app_config::load_settings_file(path);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const app_config::SettingsError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
}

TEST(Settings, BaseUrlAcceptsHttpsAndLoopbackHttpOnly) {
  app_config::Settings settings;
  struct Case {
    const char* url;
    bool accepted;
  };
  for (const Case& c : {Case{"https://api.example.test/v1/", true}, Case{"http://127.0.0.1:8080", true},
                        Case{"http://localhost:1", true}, Case{"http://[::1]:9/x", true},
                        Case{"http://example.test", false}, Case{"http://127.0.0.1.example.test", false},
                        Case{"ftp://127.0.0.1", false}, Case{"https://user@host.test", false},
                        Case{"not a url", false}}) {
    settings.values["k"] = c.url;
    if (c.accepted) {
      EXPECT_NO_THROW(settings.base_url("k", "")) << c.url;
    } else {
      EXPECT_THROW(settings.base_url("k", ""), app_config::SettingsError) << c.url;
    }
  }
  settings.values["k"] = "https://api.example.test/v1/";
  EXPECT_EQ(settings.base_url("k", ""), "https://api.example.test/v1");
}

}  // namespace
