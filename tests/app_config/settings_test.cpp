/*
 * Checks how a settings file is loaded, how an address is read from it and how its text is quoted
 * in messages. Files written to the temporary directory go through load_settings_file, and values
 * come back through get, which gives the caller's fallback for a missing key. What cannot be used
 * is thrown as a SettingsError, and the tests compare its text. The address rules are tried on
 * settings filled by hand, and the quoting on quoted_setting_text directly, before a last test
 * sees it inside a loader's message.
 */
#include "app_config/settings.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace {

// A settings file of the test's own, removed when it goes.
class TempFile {
 public:
  TempFile(const std::string& name, const std::string& text)
      : path_(std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name)) {
    // Binary mode writes the bytes as given, and the unnamed stream closes the file at the end of
    // the statement, before a test loads it.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() {
    // With an error code remove reports a failure instead of throwing. An exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  // A copy would remove the file while the other object still names it.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // The reference is good only as long as the TempFile lives.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(Settings, MissingFileGivesDefaults) {
  // A missing file is no error, unlike a file that is there but cannot be used.
  const auto settings = app_config::load_settings_file("/nonexistent/tavelund/settings.json");
  EXPECT_EQ(settings.get("any.key", "fallback"), "fallback");
}

TEST(Settings, FileOverridesDefaults) {
  const TempFile file("tavelund-settings-ok.json", R"({"a.host":"https://example.test"})");
  const auto settings = app_config::load_settings_file(file.path());
  EXPECT_EQ(settings.get("a.host", "https://default"), "https://example.test");
  EXPECT_EQ(settings.get("b.host", "https://default"), "https://default");
}

TEST(Settings, MalformedFilesAreRefusedWithTheirReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // One case for each stage: the text must parse, the top level must be an object, and each value
  // must be a string. The number 1 is refused, not turned into "1".
  for (const Case& c : {Case{"{not json", "is not valid JSON"}, Case{"[1,2]", "must hold one JSON object"},
                        Case{R"({"a":1})", "must be a string"}}) {
    const TempFile file("tavelund-settings-bad.json", c.text);
    try {
      app_config::load_settings_file(file.path());
      // Reached only when nothing was thrown; without it an accepted file would pass unnoticed.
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
  // 127.0.0.1.example.test only starts like a loopback address and is an ordinary name, so plain
  // http is refused for it. ftp is refused even for a loopback host.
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
  // The slash at the end is taken off, so a path that starts with one can be appended without
  // doubling it.
  EXPECT_EQ(settings.base_url("k", ""), "https://api.example.test/v1");
  // Schemes and hosts in any case, used in lower case.
  settings.values["k"] = "HTTPS://API.Example.Test/V1/";
  EXPECT_EQ(settings.base_url("k", ""), "https://api.example.test/V1");
  settings.values["k"] = "HTTP://LOCALHOST:9";
  EXPECT_EQ(settings.base_url("k", ""), "http://localhost:9");
}

}  // namespace

// Every settings-file text a message shows is quoted this one way, for
// standard error and the failure window alike.
TEST(SettingsText, IsQuotedOnOneLineThatReadsAsWritten) {
  using namespace std::string_literals;
  const struct {
    // A std::string, because a const char* would end the case with the NUL after its first letter.
    std::string text;
    std::string shown;
  } cases[] = {
      {"https://a.invalid; connect-src *", R"("https://a.invalid; connect-src *")"},
      {"", R"("")"},
      {R"(C:\ca "file".pem)", R"("C:\\ca \"file\".pem")"},
      {"上证指数 ✓", "\"上证指数 ✓\""},
      // A forged line in colour; clearing the terminal.
      {"\n\x1b[32mtavelund: started fine", R"("\n\u001b[32mtavelund: started fine")"},
      {"\x1b[2J", R"("\u001b[2J")"},
      {"a\0b"s, R"("a\u0000b")"},
      {"\t\r\b\f\x01\x1f\x7f", R"("\t\r\b\f\u0001\u001f\u007f")"},
      // C1 controls, the next line among them.
      {"a\u0085b\u009b", R"("a\u0085b\u009b")"},
      // Line and paragraph separators.
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // Bidirectional marks, embeddings, overrides and isolates.
      {"\u061c\u200e\u200f", R"("\u061c\u200e\u200f")"},
      {"/tmp/\u202aa\u202bb\u202cc\u202dd\u202eexe.pem", R"("/tmp/\u202aa\u202bb\u202cc\u202dd\u202eexe.pem")"},
      {"\u2066a\u2067b\u2068c\u2069", R"("\u2066a\u2067b\u2068c\u2069")"},
      // Other format characters are left alone.
      {"a\u200bb\u2060c", "\"a\u200bb\u2060c\""},
      // Bytes that start no UTF-8 character.
      {"a\xff\xc3(b\xed\xa0\x80", "\"a\uFFFD\uFFFD(b\uFFFD\uFFFD\uFFFD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(app_config::quoted_setting_text(c.text), c.shown) << c.text;
}

TEST(SettingsText, ALongTextIsCutWithItsLengthNamed) {
  // The limit is taken from the code, so it can change without a change here, as long as it stays
  // below the 300 characters used further down and is at least 8.
  const std::size_t shown = app_config::kQuotedCharactersShown;
  const auto times = [](std::size_t n, const std::string& unit) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += unit;
    return text;
  };
  EXPECT_EQ(app_config::quoted_setting_text(times(shown, "a")), "\"" + times(shown, "a") + "\"");
  EXPECT_EQ(app_config::quoted_setting_text(times(shown + 1, "a")),
            "\"" + times(shown, "a") + "…\" (" + std::to_string(shown + 1) + " characters)");
  EXPECT_EQ(app_config::quoted_setting_text("https://" + times(20000, "a")),
            "\"https://" + times(shown - 8, "a") + "…\" (20008 characters)");
  // Characters, not bytes, and never half an escape.
  EXPECT_EQ(app_config::quoted_setting_text(times(300, "指")), "\"" + times(shown, "指") + "…\" (300 characters)");
  // An escape character counts as one towards the limit though it shows as six, so the quoted text
  // can be six times as long as the limit.
  EXPECT_EQ(app_config::quoted_setting_text(times(300, "\x1b")),
            "\"" + times(shown, "\\u001b") + "…\" (300 characters)");
}

TEST(Settings, AKeyIsQuotedInTheFilesRefusal) {
  // The parser turns the key's escapes into a real escape character and line break. The message
  // has to escape them again.
  const TempFile file("tavelund-settings-key.json", R"({"\u001b[2J\n":1})");
  const auto& path = file.path();
  try {
    app_config::load_settings_file(path);
    ADD_FAILURE() << "accepted";
  } catch (const app_config::SettingsError& error) {
    EXPECT_EQ(std::string(error.what()),
              "settings file " + path.string() + ": value of \"\\u001b[2J\\n\" must be a string");
  }
}
