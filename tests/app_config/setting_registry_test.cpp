// The settings registry: every key checked by its kind at start-up, unknown
// keys warned about, and each key listed where its area documents it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app_config/context.hpp"
#include "app_config/setting_registry.hpp"

namespace {

// Both texts are taken as std::string, so a value made with the s suffix keeps an embedded NUL and
// what follows it.
app_config::Settings with(std::string key, std::string value) {
  app_config::Settings settings;
  settings.values[std::move(key)] = std::move(value);
  return settings;
}

// Turns the exception into its text, and a pass into an empty text. The warnings that
// check_settings returns are dropped here; the unknown-key test reads them directly. An exception
// of another type is not caught and fails the test.
std::string refusal(const app_config::Settings& settings) {
  try {
    app_config::check_settings(settings);
  } catch (const app_config::SettingsError& error) {
    return error.what();
  }
  return "";
}

TEST(SettingRegistry, TheDefaultsAndLoopbackFakesPass) {
  // With nothing set there is nothing to refuse, and no key is required.
  EXPECT_EQ(refusal({}), "");
  app_config::Settings fakes;
  // Plain http is taken for an IPv4 address, the name localhost and a bracketed IPv6 address
  // alike, and a service address may carry a path with a slash at its end.
  fakes.values = {{"market.sina.quote_base", "http://127.0.0.1:18080"},
                  {"market.sina.web_origin", "http://localhost:18081"},
                  {"stock.tdx.server", "127.0.0.1:7709"},
                  {"account.base_url", "http://[::1]:9/api/"}};
  EXPECT_EQ(refusal(fakes), "");
}

TEST(SettingRegistry, ABadValueStopsStartUpWithItsReason) {
  const struct {
    const char* key;
    const char* value;
    const char* message;
  } cases[] = {
      {"market.sina.quote_base", "http://hq.example.test",
       "setting market.sina.quote_base must use https (plain http only for loopback hosts): "
       "\"http://hq.example.test\""},
      {"updater.host", "ftp://update.example.test",
       "setting updater.host must use https (plain http only for loopback hosts): \"ftp://update.example.test\""},
      {"account.base_url", "not a url",
       "setting account.base_url is not a URL (scheme://host[:port][/path] without white space, quotes, semicolons "
       "or commas): \"not a url\""},
      {"market.eastmoney.home_origin", "https://www.example.test/path",
       "setting market.eastmoney.home_origin must be an origin (scheme://host[:port]): "
       "\"https://www.example.test/path\""},
      {"stock.tdx.server", "tcp://1.2.3.4:7709", "setting stock.tdx.server must be host:port: \"tcp://1.2.3.4:7709\""},
      {"stock.tdx.server", "1.2.3.4:70000", "setting stock.tdx.server must be host:port: \"1.2.3.4:70000\""},
      {"stock.tdx.server", ":7709", "setting stock.tdx.server must be host:port: \":7709\""},
      {"tls.ca_file", "/no/such/ca.pem", "setting tls.ca_file names no readable file: \"/no/such/ca.pem\""},
      // Texts of the file are quoted the one way wherever they show.
      {"tls.ca_file", "/tmp/\u202eexe.pem\u2028x",
       "setting tls.ca_file names no readable file: \"/tmp/\\u202eexe.pem\\u2028x\""},
      {"account.base_url", "HTTP://API.example.test",
       "setting account.base_url must use https (plain http only for loopback hosts): \"HTTP://API.example.test\""},
      {"market.eastmoney.quote_ut", "7C0D3E9A51B84F26AD90C3E7B815F42D",
       "setting market.eastmoney.quote_ut must be 32 lower-case hexadecimal characters"},
  };
  // The whole message is compared, so a change of wording in check_settings has to be made here
  // too.
  for (const auto& c : cases) EXPECT_EQ(refusal(with(c.key, c.value)), c.message) << c.key << "=" << c.value;
}

// An address setting goes into request lines, headers and the pages'
// Content-Security-Policy as it stands: only a plain address is taken, and
// the refusal names the setting.
TEST(SettingRegistry, AddressSettingsArePlainAddressesOnly) {
  // The accepted forms at their edges: a host as name, IPv4 address or bracketed IPv6 address, a
  // port as low as 1, and a path with ~, _ and a percent escape of two hexadecimal digits. A
  // referer may end in a slash, though an origin may have no path.
  const struct {
    const char* key;
    const char* value;
  } good[] = {
      {"account.base_url", "https://api.example.test/api"},
      {"account.base_url", "https://a-b.example.test:8443/v1/x_y~z.json"},
      {"account.base_url", "https://203.0.113.7"},
      {"account.base_url", "https://[2001:db8::1]:443/api"},
      {"account.base_url", "http://[::1]:9/api/"},
      {"account.base_url", "https://api.example.test/a%20b/"},
      {"updater.host", "http://127.0.0.1:18443"},
      {"market.eastmoney.web_origin", "https://quote.example.test:8443"},
      {"market.sina.finance_referer", "https://finance.example.test/"},
      {"stock.tdx.server", "tdx.example.test:7709"},
      {"stock.tdx.server", "[::1]:7709"},
      {"stock.tdx.server", "127.0.0.1:1"},
  };
  for (const auto& c : good) EXPECT_EQ(refusal(with(c.key, c.value)), "") << c.key << "=" << c.value;

  // These are openings of messages, not whole ones. The loop below compares only the start, so the
  // rest of the sentence and the quoted value are left out.
  constexpr const char* kNotAUrl = " is not a URL (scheme://host[:port][/path] without white space";
  constexpr const char* kNotHttps = " must use https (plain http only for loopback hosts)";
  constexpr const char* kNotHostPort = " must be host:port";
  constexpr const char* kControl = " must not hold control characters";
  const struct {
    const char* key;
    const char* value;
    const char* reason;
  } bad[] = {
      {"account.base_url", "https://a.invalid; connect-src *", kNotAUrl},
      {"account.base_url", "https://a.invalid connect-src", kNotAUrl},
      {"account.base_url", "https://a.invalid/\tx", kControl},
      {"account.base_url", "https://a.invalid\n", kControl},
      {"account.base_url", "https://a.invalid/\"x", kNotAUrl},
      {"account.base_url", "https://a.invalid/'x", kNotAUrl},
      {"account.base_url", "https://a.invalid,https://b.invalid", kNotAUrl},
      {"account.base_url", "https://a.invalid/x;y", kNotAUrl},
      {"account.base_url", "https://a.invalid/x?y=1", kNotAUrl},
      {"account.base_url", "https://a.invalid/x#y", kNotAUrl},
      {"account.base_url", "https://user@a.invalid", kNotAUrl},
      {"account.base_url", "https://a_b.invalid", kNotAUrl},
      {"account.base_url", "https://-a.invalid", kNotAUrl},
      {"account.base_url", "https://a..invalid", kNotAUrl},
      {"account.base_url", "https://999.1.1.1", kNotAUrl},
      {"account.base_url", "https://2001:db8::1/api", kNotAUrl},
      {"account.base_url", "https://[2001:db8::1", kNotAUrl},
      {"account.base_url", "https://[fe80::1%25eth0]", kNotAUrl},
      {"account.base_url", "https://[::1]x", kNotAUrl},
      {"account.base_url", "https://a.invalid:0", kNotAUrl},
      {"account.base_url", "https://a.invalid:65536", kNotAUrl},
      {"account.base_url", "https://a.invalid:", kNotAUrl},
      {"account.base_url", "https://a.invalid:80x", kNotAUrl},
      {"account.base_url", "https://a.invalid/%zz", kNotAUrl},
      {"account.base_url", "https://例子.测试", kNotAUrl},
      {"account.base_url", "https:///api", kNotAUrl},
      {"account.base_url", "javascript://a.invalid", kNotHttps},
      {"account.base_url", "http://api.example.test", kNotHttps},
      {"account.base_url", "http://[2001:db8::1]", kNotHttps},
      {"updater.host", "https://u.invalid 'unsafe-inline'", kNotAUrl},
      {"market.yahoo.chart_base", "https://q.invalid\r\nX-Evil: 1", kControl},
      {"market.tencent.web_origin", "https://gu.invalid;", kNotAUrl},
      {"market.eastmoney.data_referer", "https://data.invalid/\"", kNotAUrl},
      {"stock.tdx.server", "tdx host:7709", kNotHostPort},
      {"stock.tdx.server", "tdx;x:7709", kNotHostPort},
      {"stock.tdx.server", "[::1]:0", kNotHostPort},
      {"stock.tdx.server", "::1:7709", kNotHostPort},
      {"stock.tdx.server", "1.2.3.4", kNotHostPort},
  };
  for (const auto& c : bad) {
    const std::string message = refusal(with(c.key, c.value));
    // Searching backwards from position 0 can match only at position 0, so this asks whether the
    // message starts with the text. An accepted value gives an empty message, for which rfind
    // returns npos, and the case fails.
    EXPECT_EQ(message.rfind("setting " + std::string(c.key) + c.reason, 0), 0u) << c.key << "=" << c.value << ": " << message;
    // Holds even for the values with line breaks in them, because the message shows those escaped.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  // The value is shown quoted, so that its white space shows too.
  EXPECT_EQ(refusal(with("account.base_url", "https://a.invalid; connect-src *")),
            "setting account.base_url is not a URL (scheme://host[:port][/path] without white space, quotes, "
            "semicolons or commas): \"https://a.invalid; connect-src *\"");
  // Never a peer of the page, whatever reaches the policy.
  EXPECT_EQ(app_config::page_service_origins(with("account.base_url", "https://a.invalid; connect-src *")),
            (std::vector<std::string>{std::string(app_config::registered_default("updater.host"))}));
}

// Whatever its kind, no value may hold a control character: it would end a
// C string early (inet_pton, libsoup's header setters, file names) or end a
// header line.
TEST(SettingRegistry, NoValueOfAnyKeyMayHoldAControlCharacter) {
  using namespace std::string_literals;
  // Going through the registry itself covers a key added later without a change here.
  for (const auto& entry : app_config::setting_registry()) {
    const std::string key(entry.key);
    // A file setting must name a file that can be read, so one from the source tree stands in. The
    // other kinds use their built-in default, which therefore has to be valid itself.
    const std::string fine = entry.kind == app_config::SettingKind::file ? TAVELUND_SOURCE_DIR "/CMakeLists.txt"
                                                                         : std::string(entry.fallback);
    // Without this the refusals below could have some other cause than the added character.
    ASSERT_EQ(refusal(with(key, fine)), "") << key;
    // The s suffix is needed: as a plain C string "\0" would be empty and the case would test an
    // unchanged value. 0x1f is the last control character before the space and 0x7f is the delete
    // character.
    for (const std::string& control : {"\0"s, "\x01"s, "\t"s, "\n"s, "\r"s, "\x1b"s, "\x1f"s, "\x7f"s}) {
      // The character goes once at the end, where trimming might hide it, and once after the third
      // character. Values must have at least three characters, since substr(3) throws
      // std::out_of_range on a shorter one.
      for (const std::string& value : {fine + control, fine.substr(0, 3) + control + fine.substr(3)}) {
        EXPECT_EQ(refusal(with(key, value)),
                  "setting " + key + " must not hold control characters: " + app_config::quoted_setting_text(value))
            << key << " with character " << static_cast<int>(control[0]);
      }
    }
  }
  // An IPv4 host followed by a NUL and a policy of its own: refused, and
  // the pages' policy keeps all its directives and no NUL.
  const auto injected = with("account.base_url", "https://127.0.0.1\0; script-src * 'unsafe-inline'; x.5"s);
  // The quoted value goes on past the NUL, so the message is built from the whole std::string and
  // not from a C string that would stop there.
  EXPECT_EQ(refusal(injected),
            "setting account.base_url must not hold control characters: "
            "\"https://127.0.0.1\\u0000; script-src * 'unsafe-inline'; x.5\"");
  // The policy is built from the very settings that were just refused. page_service_origins
  // therefore has to drop the bad address by itself and cannot count on check_settings having run.
  const std::string policy = app_config::content_security_policy(app_config::page_service_origins(injected));
  // std::string::find looks through the full length, so it would see a NUL anywhere in the policy.
  EXPECT_EQ(policy.find('\0'), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
  EXPECT_NE(policy.find("; form-action 'none'"), std::string::npos) << policy;
  // Nor after a bracketed IPv6 host, or in a TDX server's host.
  EXPECT_NE(refusal(with("updater.host", "https://[::1]\0x"s)), "");
  // The escape \0 ends before the x. A digit from 0 to 7 in that place would be read as part of
  // the escape and give another character.
  EXPECT_NE(refusal(with("stock.tdx.server", "127.0.0.1\0x:7709"s)), "");
}

// Schemes are case-insensitive: an upper-case one is taken, and every use
// (requests, referers, the pages' policy) has the lower-case form.
TEST(SettingRegistry, UpperCaseSchemesAreTakenInTheirLowerCaseForm) {
  app_config::Settings settings;
  settings.values = {{"account.base_url", "HTTPS://127.0.0.1:8443/API"},
                     {"updater.host", "Http://LocalHost:9"},
                     {"market.sina.web_origin", "HTTPS://Finance.Example.Test"},
                     {"market.sina.finance_referer", "HTTPS://Finance.Example.Test/Reports/"},
                     {"stock.tdx.server", "TDX.Example.Test:7709"},
                     {"tls.ca_file", ""}};
  EXPECT_EQ(refusal(settings), "");
  // The second argument is the fallback, which plays no part here as the key is set.
  EXPECT_EQ(settings.base_url("account.base_url", ""), "https://127.0.0.1:8443/API");
  EXPECT_EQ(settings.get("market.sina.web_origin", ""), "https://finance.example.test");
  EXPECT_EQ(settings.get("market.sina.finance_referer", ""), "https://finance.example.test/Reports/");
  EXPECT_EQ(settings.get("stock.tdx.server", ""), "tdx.example.test:7709");
  // An origin has no path, so /API is gone from the account's address. The market and TDX hosts
  // are set too but do not appear.
  EXPECT_EQ(app_config::page_service_origins(settings),
            (std::vector<std::string>{"https://127.0.0.1:8443", "http://localhost:9"}));
  // The same settings go through the whole start-up context: the policy gets the origins, while
  // the shell values keep the full address with its path, /API included.
  const auto context = app_config::build_app_context({}, settings);
  EXPECT_NE(context.content_security_policy.find("connect-src tavelund://localhost https://127.0.0.1:8443 "
                                                 "http://localhost:9;"),
            std::string::npos)
      << context.content_security_policy;
  EXPECT_EQ(context.shell_values.at("accountBaseUrl"), "https://127.0.0.1:8443/API");
  EXPECT_EQ(context.shell_values.at("updateHost"), "http://localhost:9");
  // A path and a file name keep their case.
  settings.values["tls.ca_file"] = "/No/Such/CA.pem";
  // get only reads the value; that no such file exists matters to check_settings alone.
  EXPECT_EQ(settings.get("tls.ca_file", ""), "/No/Such/CA.pem");
}

TEST(SettingRegistry, EachUnknownKeyGetsOneWarningLine) {
  // Five keys give four warnings, as account.base_url is known. They come in the byte order of the
  // keys, not in the order written here: the escape character, then a, m and z. An unknown key's
  // value is not checked, so the line break under the last key does not stop start-up.
  app_config::Settings settings;
  settings.values = {{"market.sina.quote_bsae", "https://x.test"},
                     {"account.base_url", "https://a.test"},
                     {"z", ""},
                     // A key that would clear the terminal, or reverse the line.
                     {"\x1b[2J", ""},
                     {"a\u202eb", "\n"}};
  EXPECT_EQ(app_config::check_settings(settings),
            (std::vector<std::string>{"[settings] unknown setting \"\\u001b[2J\" is ignored",
                                      "[settings] unknown setting \"a\\u202eb\" is ignored",
                                      "[settings] unknown setting \"market.sina.quote_bsae\" is ignored",
                                      "[settings] unknown setting \"z\" is ignored"}));
}

TEST(SettingRegistry, ThePagesMayConnectOnlyToTheServicesTheyContact) {
  auto settings = with("account.base_url", "http://127.0.0.1:9/api");
  settings.values["updater.host"] = "https://updates.test";
  // The market is reached only through the back end.
  EXPECT_EQ(app_config::page_service_origins(settings),
            (std::vector<std::string>{"http://127.0.0.1:9", "https://updates.test"}));
  // The function is given its origins directly here, so the directives can be checked apart from
  // any settings.
  const std::string policy = app_config::content_security_policy({"https://a.test", "http://127.0.0.1:9"});
  EXPECT_NE(policy.find("script-src tavelund://localhost;"), std::string::npos) << policy;
  // Style elements need the nonce that each load of the page gets in its place.
  EXPECT_NE(policy.find(std::string("style-src tavelund://localhost 'nonce-") + app_config::kPageNoncePlaceholder + "';"),
            std::string::npos)
      << policy;
  // The first and the last occurrence are the same one. That alone would also hold if there were
  // none, but the check above has already found it.
  EXPECT_EQ(policy.find("nonce-"), policy.rfind("nonce-")) << "only styles take a nonce: " << policy;
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
  EXPECT_NE(policy.find("font-src tavelund://localhost;"), std::string::npos) << policy;
  // The semicolon in the searched text matters: it shows that the list ends after the given
  // origins, with nothing added behind them.
  EXPECT_NE(policy.find("connect-src tavelund://localhost https://a.test http://127.0.0.1:9;"), std::string::npos)
      << policy;
  EXPECT_NE(policy.find("img-src tavelund://localhost data: blob: https://a.test http://127.0.0.1:9;"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("frame-src 'none'; child-src 'none';"), std::string::npos) << policy;
  // The context must use exactly the policy made from these two calls. If it put one together in
  // another way, the checks above would say nothing about what the pages get.
  const std::string built = app_config::build_app_context({}, settings).content_security_policy;
  EXPECT_EQ(built, app_config::content_security_policy(app_config::page_service_origins(settings)));
  EXPECT_EQ(built.find("eastmoney"), std::string::npos) << built;
}

TEST(SettingRegistry, EveryKeyIsListedInTheReadmeOfTheAreaThatReadsIt) {
  for (const auto& entry : app_config::setting_registry()) {
    // The reader of an entry is used as a directory below the source root. A wrong one stops the
    // test here, before an empty text could look like a missing key.
    std::ifstream in(std::string(TAVELUND_SOURCE_DIR) + "/" + std::string(entry.reader) + "/README.md");
    ASSERT_TRUE(in) << entry.reader;
    std::stringstream text;
    text << in.rdbuf();
    std::string line, listed;
    // The closing backquote is part of the match, so a key that is only the beginning of a longer
    // key does not take that key's row. If several rows match, the last one counts.
    while (std::getline(text, line)) {
      // The key's row in a table of keys.
      if (line.rfind("| `" + std::string(entry.key) + "`", 0) == 0) listed = line;
    }
    EXPECT_FALSE(listed.empty()) << entry.key << " is missing from " << entry.reader << "/README.md";
    // A key without a built-in default needs only its row.
    if (!entry.fallback.empty()) {
      EXPECT_NE(listed.find("`" + std::string(entry.fallback) + "`"), std::string::npos)
          << entry.reader << "/README.md lists " << entry.key << " without its default";
    }
  }
}

}  // namespace
