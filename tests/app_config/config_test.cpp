// The built-in configuration and the permission table it resolves to.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "app_config/builtin_config.hpp"
#include "app_config/context.hpp"
#include "app_config/settings.hpp"

namespace {

using app_config::builtin_config_texts;

// Checks the built-in configuration texts and the application context made from them. The tests
// parse the texts on their own to pin identity, window and updater values, then build whole
// contexts with different settings to see what reaches the page, its policy and the permission
// table. commands_of asks the table about each granted name and keeps those check raises no
// objection to for the given window label. Texts and settings that cannot be used are expected to
// throw. The application id comes from the process environment, so the test that sets it also
// unsets it at its start and end.
std::set<std::string> commands_of(const framework::Authority& authority, const std::string& label) {
  std::set<std::string> out;
  for (const auto& [name, grants] : authority.allowed) {
    if (!authority.check(name, label, true)) out.insert(name);
  }
  return out;
}

TEST(BuiltinConfig, IdentityWindowAndUpdater) {
  const auto config = app_config::parse_app_config(builtin_config_texts().at("app"), "https://updates.example.test/");
  EXPECT_EQ(config.product_name, "Tavelund");
  EXPECT_EQ(config.version, "1.8.6");
  EXPECT_EQ(config.identifier, "cn.vantrelo.tavelund");
  EXPECT_EQ(config.dev_url, "http://localhost:1420/");
  EXPECT_EQ(config.frontend_dist, "../dist");
  // Stops the test here if the count is wrong, because the lines below index the first element.
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Tavelund");
  EXPECT_EQ(main.width, 400);
  EXPECT_EQ(main.height, 300);
  EXPECT_EQ(main.min_width, 300);
  EXPECT_EQ(main.min_height, 220);
  EXPECT_FALSE(main.x.has_value());
  EXPECT_TRUE(main.create && main.visible && main.resizable && main.decorations && main.focus);
  EXPECT_FALSE(main.always_on_top || main.center || main.skip_taskbar);
  // The same window as windows[0], but as its declaration was written, which keeps keys such as
  // titleBarStyle.
  const auto& declared = config.window_declarations[0];
  EXPECT_EQ(declared["titleBarStyle"], "Overlay");
  EXPECT_EQ(declared["hiddenTitle"], true);
  EXPECT_FALSE(declared.contains("maxWidth"));
  // The text itself sets no policy; the one the page gets is in the context's
  // content_security_policy.
  EXPECT_TRUE(config.security["csp"].is_null());
  EXPECT_EQ(config.bundle_icons.size(), 5u);

  // The host was passed with a slash at its end, and the joined address must not double it.
  EXPECT_EQ(config.updater.endpoints, std::vector<std::string>{"https://updates.example.test/releases/latest.json"});
  EXPECT_EQ(config.updater.pubkey.size(), 152u);
  EXPECT_FALSE(config.updater.dialog);
  EXPECT_EQ(config.updater.windows_install_mode, "passive");
  // The plugin's own settings must name the same address as the parsed updater fields.
  EXPECT_EQ(config.plugin_settings["updater"]["endpoints"][0], "https://updates.example.test/releases/latest.json");
}

TEST(BuiltinConfig, MainHas126CommandsAndTickerThe95ItNeeds) {
  const auto context = app_config::build_app_context({}, {});
  const auto main = commands_of(context.authority, "main");
  const auto ticker = commands_of(context.authority, "ticker");
  EXPECT_EQ(main.size(), 126u);
  EXPECT_EQ(ticker.size(), 95u);
  std::set<std::string> only_main;
  for (const auto& c : main) {
    if (!ticker.count(c)) only_main.insert(c);
  }
  // Makes the ticker's commands a subset of main's, so the difference of the two sets is exactly
  // 126 - 95 = 31 commands.
  for (const auto& c : ticker) EXPECT_TRUE(main.count(c)) << c << " is the ticker's only";
  std::size_t plugin_commands = 0;
  for (const auto& c : only_main) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (c.rfind("plugin:window|", 0) == 0) {
      EXPECT_TRUE(c == "plugin:window|center" || c == "plugin:window|minimize" ||
                  c == "plugin:window|set_decorations" || c == "plugin:window|set_focus")
          << c;
    } else {
      // Counts every command outside plugin:window, whether it belongs to a plugin or not.
      ++plugin_commands;
    }
  }
  // With 31 commands for main alone, 27 here leave 4 window commands, the four named above.
  EXPECT_EQ(plugin_commands, 27u);
  // Nothing is denied outright, so the commands below are refused for want of a grant.
  EXPECT_TRUE(context.authority.denied.empty());
  // Asking main is enough: what main lacks, the ticker lacks too, as its set lies within main's.
  for (const char* refused : {"plugin:window|create", "plugin:window|destroy", "plugin:window|maximize",
                              "plugin:window|set_title", "plugin:window|set_min_size", "plugin:app|app_hide",
                              "plugin:app|default_window_icon", "plugin:opener|open_path"}) {
    EXPECT_FALSE(main.count(refused)) << refused;
  }
}

TEST(BuiltinConfig, TheLinkOpenersScopeIsWebMailAndPhoneLinks) {
  const auto context = app_config::build_app_context({}, {});
  // The list is compared in order, so moving an entry in the configuration fails the test as well.
  const auto& scope = context.authority.global_scopes.at("opener");
  EXPECT_EQ(scope.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(scope.deny.empty());
  EXPECT_EQ(context.authority.global_scopes.size(), 1u);
}

TEST(BuiltinConfig, UnknownPermissionsAndMalformedTextsAreRefused) {
  const auto& permissions = builtin_config_texts().at("permissions");
  // The capability is well formed and only names a permission that does not exist; the next two
  // texts are broken JSON and JSON without the required fields.
  EXPECT_THROW(app_config::resolve_authority(permissions, {R"({"windows":["main"],"permissions":["core:nope"]})"}),
               std::runtime_error);
  EXPECT_THROW(app_config::resolve_authority("{", {}), std::runtime_error);
  EXPECT_THROW(app_config::parse_app_config(R"({"productName":"x"})", ""), std::runtime_error);
}

TEST(BuiltinConfig, AVersionOrDevelopmentAddressThatDoesNotParseStopsTheBuild) {
  const std::string app(builtin_config_texts().at("app"));
  // Replaces the first match, and from carries its quotes so that only a whole JSON string fits.
  // If the built-in text no longer holds it, find gives npos and replace throws std::out_of_range,
  // which is not the std::runtime_error awaited, so the test fails instead of passing by accident.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = app;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Too few numbers, too many, a prefix, a leading zero, a letter for a number, and nothing.
  for (const char* version : {"1.8", "1.8.6.1", "v1.8.6", "01.8.6", "1.8.x", ""}) {
    EXPECT_THROW(app_config::parse_app_config(with("\"1.8.6\"", std::string("\"") + version + "\""), ""),
                 std::runtime_error)
        << version;
  }
  // A pre-release or build suffix is valid and must be kept in the version.
  for (const char* version : {"1.8.6-beta.1", "1.8.6+build.7", "0.0.0"}) {
    EXPECT_EQ(app_config::parse_app_config(with("\"1.8.6\"", std::string("\"") + version + "\""), "").version,
              version);
  }
  // In turn: no "//" after a scheme, no host, and a space within the host.
  for (const char* address : {"localhost:1420", "http://", "http://local host:1420/"}) {
    EXPECT_THROW(app_config::parse_app_config(with("\"http://localhost:1420/\"", std::string("\"") + address + "\""), ""),
                 std::runtime_error)
        << address;
  }
}

TEST(BuiltinConfig, TheContextCarriesSettingsTheIconAndTheFileStore) {
  app_config::Settings settings;
  settings.values["account.base_url"] = "https://account.example.test/api/";
  settings.values["updater.host"] = "https://updates.example.test";
  const auto context = app_config::build_app_context({}, settings);
  EXPECT_EQ(context.shell_values["accountBaseUrl"], "https://account.example.test/api");
  // The page loads the support image from the update host, so it learns it
  // and its policy lets images come from it.
  EXPECT_EQ(context.shell_values["updateHost"], "https://updates.example.test");
  const std::string& policy = context.content_security_policy;
  const auto img = policy.find("img-src");
  // Cuts out the img-src directive alone, so that the host in another directive does not count. If
  // it is the last one, find gives npos and the length, still huge, is clamped to the end of the
  // policy.
  const std::string img_src = policy.substr(img, policy.find(';', img) - img);
  EXPECT_NE(img_src.find(" https://updates.example.test"), std::string::npos) << policy;
  EXPECT_EQ(context.plugin_settings["updater"]["endpoints"][0], "https://updates.example.test/releases/latest.json");
  // 4096 bytes are 1024 pixels at four bytes each.
  EXPECT_EQ(context.default_window_icon_rgba.size(), 4096u);
  EXPECT_EQ(context.package.version, "1.8.6");
  EXPECT_EQ(context.serve_asset("tavelund://localhost/").status, 500) << "an empty store has no index";

  const auto defaults = app_config::build_app_context({}, {});
  EXPECT_EQ(defaults.shell_values["accountBaseUrl"], "https://api.vantrelo.cn/api");
  EXPECT_EQ(defaults.shell_values["updateHost"], "https://update.vantrelo.cn");
  EXPECT_EQ(defaults.plugin_settings["updater"]["endpoints"][0], "https://update.vantrelo.cn/releases/latest.json");

  app_config::Settings insecure;
  insecure.values["account.base_url"] = "http://account.example.test/api";
  EXPECT_THROW(app_config::build_app_context({}, insecure), app_config::SettingsError);
}

TEST(BuiltinConfig, PagesTrustTheNamedCertificatesOnlyFromTheirLoopbackServices) {
  app_config::Settings settings;
  settings.values["account.base_url"] = "http://127.0.0.1:4100/api";
  settings.values["updater.host"] = "https://updates.example.test";
  // A loopback service alone is not enough: with no certificate file in the settings there is
  // nothing to trust.
  EXPECT_TRUE(app_config::build_app_context({}, settings).page_certificates_file.empty());
  settings.values["tls.ca_file"] = "/tmp/demo/trusted.pem";
  auto context = app_config::build_app_context({}, settings);
  EXPECT_EQ(context.page_certificates_file, "/tmp/demo/trusted.pem");
  // The update host is not a loopback address at this point, so it stays off the list.
  EXPECT_EQ(context.page_certificate_hosts, std::vector<std::string>{"127.0.0.1"});
  settings.values["updater.host"] = "https://[::1]:4433/demo/update";
  context = app_config::build_app_context({}, settings);
  EXPECT_EQ(context.page_certificate_hosts, (std::vector<std::string>{"127.0.0.1", "::1"}));
}

TEST(BuiltinConfig, AnInstanceBesideTheUsualOneNamesItsOwnApplicationId) {
  ::unsetenv(app_config::kApplicationIdVariable);
  auto usual = app_config::build_app_context({}, {});
  EXPECT_EQ(usual.identifier, "cn.vantrelo.tavelund");
  EXPECT_EQ(usual.display_name, "Tavelund");
  ::setenv(app_config::kApplicationIdVariable, "cn.vantrelo.tavelund.demo", 1);
  auto demo = app_config::build_app_context({}, {});
  EXPECT_EQ(demo.identifier, "cn.vantrelo.tavelund.demo");
  // The desktop tells the demo from the usual one by name; the package stays the product.
  EXPECT_EQ(demo.display_name, "Tavelund 演示");
  EXPECT_EQ(demo.package.name, "Tavelund");
  // And its window says so in a task bar.
  EXPECT_EQ(usual.windows.at(0).title, "Tavelund");
  EXPECT_EQ(demo.windows.at(0).title, "Tavelund 演示");
  // The last part of the id must be "demo" as a whole; one that merely begins with it keeps the
  // usual name.
  EXPECT_EQ(app_config::display_name("Tavelund", "cn.vantrelo.tavelund.demonstration"), "Tavelund");
  // Only a name the session bus takes: anything else stops start-up with its reason.
  for (const char* bad : {"tavelund", "cn..tavelund", "cn.vantrelo.9demo", "cn.vantrelo/demo", ".cn.tavelund",
                          "cn.tavelund.", "cn.tave lund"}) {
    ::setenv(app_config::kApplicationIdVariable, bad, 1);
    // The ids fail for, in order, a single element, an empty element, an element starting with a
    // digit, a slash, a dot at the start, a dot at the end, and a space.
    EXPECT_THROW(app_config::build_app_context({}, {}), std::runtime_error) << bad;
  }
  ::unsetenv(app_config::kApplicationIdVariable);
}

}  // namespace
