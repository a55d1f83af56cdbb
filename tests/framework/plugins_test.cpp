// The plugins and framework modules as a page calls them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gio/gdesktopappinfo.h>

#include "framework/builder.hpp"
#include "framework/plugins.hpp"
#include "framework/recording_backend.hpp"
#include "test_context.hpp"

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Calls the plugin commands as a page would and checks both the answer and what the recording
// backend was asked to do. Each test starts from a runtime that is ready, with the windows "main"
// and "ticker" and an empty configuration folder of its own. Some tests build again to change the
// settings or the program arguments. The backend keeps its records across calls, so a test that
// counts events clears them between steps.
struct Plugins : ::testing::Test {
  testing_support::RecordingBackend platform;
  std::unique_ptr<framework::Runtime> runtime;
  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path config_home = fs::path(::testing::TempDir()) / ("plugins-config-" + std::to_string(::getpid()));

  // Can be called again within a test: the folder is emptied and the previous runtime replaced,
  // but the backend stays the same.
  void build(app_config::Settings settings = {}, std::vector<std::string> args = {"/opt/t/tavelund"}) {
    fs::remove_all(config_home);
    framework::Builder builder;
    builder.plugin(framework::opener_plugin())
        .plugin(framework::notification_plugin())
        .plugin(framework::autostart_plugin({{"--hidden"}, config_home, "/opt/My Apps/tave\"lund"}))
        .plugin(framework::updater_plugin())
        .plugin(framework::process_plugin());
    runtime = builder.build_runtime(platform.backend(), testing_support::test_context(settings), std::move(args));
    runtime->on_ready();
    framework::WindowDescription ticker;
    ticker.label = "ticker";
    ticker.url = "index.html?view=ticker";
    ASSERT_NE(runtime->create_window(ticker), nullptr);
    // Drops the calls made while the windows were set up, so a test sees just its own.
    platform.calls.clear();
  }
  void SetUp() override { build(); }
  void TearDown() override { fs::remove_all(config_home); }

  json invoke(const std::string& label, const std::string& cmd, const json& args = json::object()) {
    return platform.invoke(*runtime, label, cmd, args).value_or(json());
  }
};

TEST_F(Plugins, OpenUrlOpensOnlyAddressesInsideTheLinkScope) {
  for (const std::string url : {"https://example.test/a?b=c", "http://127.0.0.1:8080/", "mailto:someone@example.test",
                                "tel:+8610123456"}) {
    EXPECT_EQ(invoke("main", "plugin:opener|open_url", {{"url", url}}).dump(), R"({"ok":true,"value":null})") << url;
  }
  EXPECT_EQ(platform.launched.size(), 4u);
  for (const std::string url : {"ftp://example.test/", "file:///etc/passwd", "javascript:alert(1)", "",
                                "HTTPS://example.test/", "https:example.test", "data:text/html,x"}) {
    EXPECT_EQ(invoke("main", "plugin:opener|open_url", {{"url", url}})["error"], "Not allowed to open url " + url)
        << url;
  }
  // Still the four from above: none of the refused addresses was launched.
  EXPECT_EQ(platform.launched.size(), 4u);
  EXPECT_EQ(invoke("main", "plugin:opener|open_url", {{"url", 5}})["ok"], false);
}

TEST_F(Plugins, AMailLinkThatWouldAttachAFileIsRefused) {
  // The field name is matched in any case, after percent-decoding (%61 is "a"), and also when it
  // has no value.
  for (const std::string url : {"mailto:a@example.test?attach=/etc/passwd", "mailto:a@example.test?subject=x&ATTACHMENT=~/.ssh/id",
                                "mailto:a@example.test?%61ttach=/etc/passwd", "mailto:a@example.test?attach"}) {
    EXPECT_EQ(invoke("main", "plugin:opener|open_url", {{"url", url}})["error"],
              "Not allowed to open url " + url + ": a mail link may not attach files")
        << url;
  }
  EXPECT_TRUE(platform.launched.empty());
  // Fields that only look alike are fine.
  EXPECT_EQ(invoke("main", "plugin:opener|open_url", {{"url", "mailto:a@example.test?subject=attach&body=attachment"}})["ok"], true);
}

// The command a start at login runs reaches its entry whole, whatever its
// path holds (a line break, a tab, quotes, a dollar, backquotes, a
// backslash), as the desktop's launcher (GLib's, which sessions start
// entries with) reads it back and runs it, and desktop-file-validate takes
// the entry; a path that no entry can hold (ESC, text that is not UTF-8, a
// '%') is refused and nothing written.
TEST_F(Plugins, StartAtLoginRunsTheWholeCommandOrRefusesIt) {
  const fs::path base = fs::path(::testing::TempDir()) / ("plugins-paths-" + std::to_string(::getpid()));
  fs::remove_all(base);
  // The file the launched script writes to. The script finds it through the environment variable
  // set next, which the launched process inherits.
  const fs::path out = base / "ran";
  ::setenv("LOGIN_ENTRY_RAN", out.c_str(), 1);
  for (const std::string folder : {"co\nnew", "co\ttab", "\"$HOME`x`\\n 演示"}) {
    const fs::path exe = base / folder / "launch";
    fs::create_directories(exe.parent_path());
    // The script writes its own path and each argument followed by a zero byte, so a line break or
    // a tab inside the path cannot be mistaken for a separator.
    std::ofstream(exe) << "#!/bin/bash\nprintf '%s\\0' \"$0\" \"$@\" >\"$LOGIN_ENTRY_RAN\"\n";
    fs::permissions(exe, fs::perms::owner_all);
    framework::Builder builder;
    // A second runtime on the same backend, since the command to start is fixed when the plugin is
    // made.
    builder.plugin(framework::autostart_plugin({{"--demo", "--hidden"}, config_home, exe}));
    auto other = builder.build_runtime(platform.backend(), testing_support::test_context(), {"tavelund"});
    other->on_ready();
    ASSERT_EQ(platform.invoke(*other, "main", "plugin:autostart|enable", json::object())->dump(),
              R"({"ok":true,"value":null})")
        << folder;
    const fs::path entry = config_home / "autostart" / "cn.vantrelo.tavelund.desktop";
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0) << folder;

    // The file left by the previous folder would end the wait below at once and be compared with
    // the wrong path.
    fs::remove(out);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << folder;
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(info);
    // The launch returns without waiting for the script, so its file is awaited for up to 100
    // times 50 ms, five seconds.
    for (int i = 0; i < 100 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream ran(out, std::ios::binary);
    // The zero bytes are added as single characters, because a string literal would end at the
    // first one.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ran), {}),
              exe.string() + '\0' + "--demo" + '\0' + "--hidden" + '\0')
        << folder;
    // The next folder must write its own entry, and the refusals below need the autostart folder
    // to be absent beforehand.
    fs::remove_all(config_home);
  }
  ::unsetenv("LOGIN_ENTRY_RAN");
  fs::remove_all(base);

  for (const std::string exe : {"/opt/\x1b[31mred/launch", "/opt/\xff/launch", "/opt/100%/launch"}) {
    framework::Builder builder;
    builder.plugin(framework::autostart_plugin({{"--hidden"}, config_home, exe}));
    auto other = builder.build_runtime(platform.backend(), testing_support::test_context(), {"tavelund"});
    other->on_ready();
    EXPECT_EQ(platform.invoke(*other, "main", "plugin:autostart|enable", json::object())->dump(),
              R"({"ok":false,"error":"start at login unavailable: the command it starts holds a %, a control character )"
              R"(or text that is not UTF-8, which a desktop entry cannot hold"})")
        << exe;
    // Refused before anything is created: not even the folder exists.
    EXPECT_FALSE(fs::exists(config_home / "autostart")) << exe;
  }
}

TEST_F(Plugins, AFailedLaunchIsReportedToThePage) {
  // Makes the backend fail its launches with this text, which then ends the message the page gets.
  platform.launch_error = "no handler for https";
  const auto reply = invoke("main", "plugin:opener|open_url", {{"url", "https://example.test"}});
  EXPECT_EQ(reply["error"], "Failed to open url https://example.test: no handler for https");
}

TEST_F(Plugins, TheLinkOpenerInterceptsNewContextLinksInEveryPage) {
  const auto& scripts = platform.windows.at("main").scripts;
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("plugin:opener|open_url"), std::string::npos);
  EXPECT_NE(scripts[0].find("_blank"), std::string::npos);
  // Both windows get the same script, though one was made by the runtime and the other by the
  // fixture.
  EXPECT_EQ(platform.windows.at("ticker").scripts, scripts);
}

TEST_F(Plugins, EventsReachEveryWindowOrTheOneNamed) {
  EXPECT_EQ(invoke("ticker", "plugin:event|emit", {{"event", "ticker:ready"}, {"payload", {{"n", 1}}}})["ok"], true);
  // One event for each of the two windows; the one that sent it is included.
  ASSERT_EQ(platform.events.size(), 2u);
  for (const auto& e : platform.events) {
    EXPECT_EQ(e.event, "ticker:ready");
    EXPECT_EQ(e.payload, json({{"n", 1}}));
  }
  platform.events.clear();
  // The target may be a plain label, as here, or an object holding the label, as further down.
  EXPECT_EQ(invoke("main", "plugin:event|emit_to", {{"target", "ticker"}, {"event", "ticker:data"}, {"payload", json::array()}})["ok"], true);
  ASSERT_EQ(platform.events.size(), 1u);
  EXPECT_EQ(platform.events[0].label, "ticker");
  platform.events.clear();
  // No payload is null; a window that does not exist gets nothing.
  invoke("main", "plugin:event|emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "x"}});
  invoke("main", "plugin:event|emit_to", {{"target", "nowhere"}, {"event", "x"}});
  // Two calls, one event: the one for "main". The unknown target is passed over.
  ASSERT_EQ(platform.events.size(), 1u);
  EXPECT_TRUE(platform.events[0].payload.is_null());
}

TEST_F(Plugins, EventNamesAreCheckedAndListenersGetIds) {
  // Empty, with a space, with angle brackets, a number, and null: each is refused, and nothing is
  // sent.
  for (const json& name : {json(""), json("a b"), json("<script>"), json(3), json()}) {
    EXPECT_EQ(invoke("main", "plugin:event|emit", {{"event", name}})["ok"], false) << name;
  }
  EXPECT_TRUE(platform.events.empty());
  const auto first = invoke("main", "plugin:event|listen", {{"event", "window:moved"}});
  const auto second = invoke("main", "plugin:event|listen", {{"event", "window:moved"}});
  // Listening twice to the same event from the same window gives two ids, so one listener can be
  // removed without the other.
  EXPECT_NE(first["value"], second["value"]);
  EXPECT_EQ(invoke("main", "plugin:event|unlisten", {{"event", "window:moved"}, {"eventId", first["value"]}})["ok"], true);
}

TEST_F(Plugins, EmitAllFromAnyThreadIsDeliveredOnTheMainThread) {
  std::thread([this] { runtime->emit_all("notification-navigation-wakeup", nullptr); }).join();
  // The thread has already ended, so the event exists but is held until the posted work runs.
  EXPECT_TRUE(platform.events.empty());
  platform.run_posted();
  EXPECT_EQ(platform.events.size(), 2u);
}

TEST_F(Plugins, WindowCommandsActOnTheCallerOrTheNamedWindow) {
  invoke("main", "plugin:window|set_size", {{"width", 320}, {"height", 240}});
  invoke("main", "plugin:window|set_position", {{"x", 10}, {"y", 20}});
  invoke("ticker", "plugin:window|hide");
  // A "label" argument names another window; without it the command acts on the caller, as in the
  // hide above.
  invoke("main", "plugin:window|show", {{"label", "ticker"}});
  invoke("main", "plugin:window|set_always_on_top", {{"value", true}});
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"set_size main 320x240", "set_position main 10,20", "hide ticker",
                                                      "show ticker", "set_always_on_top main on"}));
  // Numbers are checked before they are used: text and negative sizes are refused.
  EXPECT_EQ(invoke("main", "plugin:window|set_size", {{"width", "wide"}, {"height", 2}})["ok"], false);
  EXPECT_EQ(invoke("main", "plugin:window|set_size", {{"width", -1}, {"height", 2}})["ok"], false);
  EXPECT_EQ(invoke("main", "plugin:window|set_always_on_top", {{"value", "yes"}})["ok"], false);
  EXPECT_EQ(invoke("main", "plugin:window|show", {{"label", "nowhere"}})["error"], "window not found: nowhere");
  const auto size = invoke("main", "plugin:window|inner_size");
  // The backend's own size, not the 320x240 asked for above.
  EXPECT_EQ(size["value"], json({{"width", 400}, {"height", 300}}));
  EXPECT_EQ(invoke("main", "plugin:window|scale_factor")["value"], 1.0);
  EXPECT_EQ(invoke("main", "plugin:window|current_monitor")["value"]["size"]["width"], 1280);
  EXPECT_EQ(invoke("ticker", "plugin:window|get_all_windows")["value"], json::array({"main", "ticker"}));
  EXPECT_EQ(invoke("main", "plugin:window|title")["value"], "Tavelund");
  // What was set is what is read back.
  EXPECT_EQ(invoke("main", "plugin:window|is_always_on_top")["value"], true);
  // The flag is kept per window: setting it on "main" leaves "ticker" as it was.
  EXPECT_EQ(invoke("ticker", "plugin:window|is_always_on_top")["value"], false);
  EXPECT_EQ(invoke("main", "plugin:window|is_decorated")["value"], true);
  invoke("main", "plugin:window|set_decorations", {{"value", false}});
  EXPECT_EQ(invoke("main", "plugin:window|is_decorated")["value"], false);
}

TEST_F(Plugins, StartAtLoginWritesAnAutostartEntryThatStartsHidden) {
  // The file is named after the application's identifier, not its display name.
  const fs::path entry = config_home / "autostart" / "cn.vantrelo.tavelund.desktop";
  EXPECT_EQ(invoke("main", "plugin:autostart|is_enabled")["value"], false);
  EXPECT_EQ(invoke("main", "plugin:autostart|enable")["ok"], true);
  EXPECT_EQ(invoke("main", "plugin:autostart|is_enabled")["value"], true);
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.str().find("Name=Tavelund\n"), std::string::npos);
  // Quoted for the Exec rules: the space stays inside quotes, the quote is
  // escaped, and the string-level backslash is doubled.
  EXPECT_NE(text.str().find("Exec=\"/opt/My Apps/tave\\\\\"lund\" \"--hidden\"\n"), std::string::npos) << text.str();
  // Written atomically: nothing but the entry is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(invoke("main", "plugin:autostart|disable")["ok"], true);
  EXPECT_EQ(invoke("main", "plugin:autostart|is_enabled")["value"], false);
  EXPECT_EQ(invoke("main", "plugin:autostart|disable")["ok"], true) << "disabling twice is fine";
}

TEST_F(Plugins, TheUpdaterInstallsOnlyThroughDownloadAndInstall) {
  // Both pass the permission check, so the answer is "not found" and not the ACL refusal.
  for (const char* cmd : {"plugin:updater|download", "plugin:updater|install"}) {
    EXPECT_EQ(invoke("main", cmd)["error"], std::string("Command ") + cmd + " not found");
  }
}

TEST_F(Plugins, AnUpdaterEndpointWithoutHttpsFailsTheCheckWithItsMessage) {
  const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
  struct Case {
    const char* host;
    bool secure;
  };
  for (const Case c : {Case{"http://127.0.0.1:9", false}, Case{"ftp://update.example.test", false},
                       Case{"update.example.test", false}, Case{"https:update.example.test", false},
                       Case{"https://127.0.0.1:9", true}, Case{"HTTPS://127.0.0.1:9", true}}) {
    app_config::Settings settings;
    settings.values["updater.host"] = c.host;
    build(settings);
    const auto error = invoke("main", "plugin:updater|check")["error"];
    // Nothing is expected of the check beyond this message being absent; it may fail for another
    // reason.
    if (c.secure) EXPECT_NE(error, insecure) << c.host;
    else EXPECT_EQ(error, insecure) << c.host;
  }
}

TEST_F(Plugins, ProcessExitEndsTheLoopWithTheCodeAndRestartDropsHidden) {
  build({}, {"/opt/t/tavelund", "--hidden", "--automation"});
  EXPECT_EQ(invoke("main", "plugin:process|exit", {{"code", 3}})["ok"], true);
  EXPECT_EQ(platform.quit_code, 3);
  EXPECT_EQ(invoke("main", "plugin:process|exit", {{"code", "x"}})["ok"], false);
  EXPECT_EQ(invoke("main", "plugin:process|restart")["ok"], true);
  // The arguments the program was started with are passed on in order, without "--hidden", so the
  // restarted program shows its window.
  EXPECT_EQ(platform.restarted_with, (std::vector<std::string>{"/opt/t/tavelund", "--automation"}));
  // The installed file (no update here: the one running).
  EXPECT_TRUE(fs::equivalent(platform.restarted_executable, "/proc/self/exe")) << platform.restarted_executable;
}

TEST_F(Plugins, NotificationsArePermittedAndSent) {
  EXPECT_EQ(invoke("main", "plugin:notification|is_permission_granted")["value"], true);
  EXPECT_EQ(invoke("main", "plugin:notification|request_permission")["value"], "granted");
  // Title and body are read from the nested options object.
  EXPECT_EQ(invoke("main", "plugin:notification|notify", {{"options", {{"title", "T"}, {"body", "<b>x</b>"}}}})["ok"], true);
  EXPECT_EQ(invoke("main", "plugin:notification|notify", {{"title", 1}})["ok"], false);
  // The call with a number as its title was refused and sent nothing.
  ASSERT_EQ(platform.notifications.size(), 1u);
  // The body reaches the backend as written, markup included.
  EXPECT_EQ(platform.notifications[0], std::make_pair(std::string("T"), std::string("<b>x</b>")));
}

}  // namespace
