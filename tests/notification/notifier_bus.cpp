// Alert notifications against a notification service on a private bus (a
// stand-in served by this test on a connection of its own): clicks on shown
// notifications after only the app's connection was lost, and what happens
// to notifications asked for before the first connection. One process per
// test, since the app's bus connection lives as long as its process.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "framework/session_bus.hpp"
#include "notification/alert_navigation.hpp"
#include "notification/alert_notification.hpp"
#include "notification/navigation_state.hpp"
#include "notification/setup.hpp"
#include "shell/bus_test_support.hpp"
#include "shell/fake_app.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::spin_until;
using testing_support::StderrTap;

constexpr const char* kServiceXml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)xml";

// The desktop's notification service, on a connection of its own: ids from
// 1, and a click sent as the service sends it.
class NotificationService {
 public:
  NotificationService() {
    conn_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (conn_ == nullptr) return;
    info_ = g_dbus_node_info_new_for_xml(kServiceXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<NotificationService*>(data);
          if (g_strcmp0(method, "Notify") == 0) {
            const gchar* app_name = nullptr;
            g_variant_get_child(params, 0, "&s", &app_name);
            self->app_names.emplace_back(app_name);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++self->shown));
          } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
          }
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications", info_->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_bus_own_name_on_connection(conn_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 [](GDBusConnection*, const gchar*, gpointer data) {
                                   static_cast<NotificationService*>(data)->owned = true;
                                 },
                                 nullptr, this, nullptr);
  }
  ~NotificationService() {
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
    if (conn_ != nullptr) g_object_unref(conn_);
  }
  bool ok() const { return conn_ != nullptr; }

  void click(guint32 id) {
    g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
  }

  guint32 shown = 0;
  bool owned = false;
  std::vector<std::string> app_names;

 private:
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
};

notification::NativeNotification alert(const std::string& id) {
  return {"Tavelund · 600519", "600519 现价 1701.00", notification::kAlertIdPrefix + id, ""};
}

TEST(NotifierOnTheBus, NotificationsShownBeforeOnlyOurConnectionWasLostStayClickable) {
  NotificationService service;
  ASSERT_TRUE(service.ok());
  ASSERT_TRUE(spin_until([&] { return service.owned; }));
  testing_support::FakeApp app;
  // The demo beside the usual instance: its notifications say whose they are.
  app.name = "Tavelund 演示";
  testing_support::FakeWindow& main = app.add_window("main");
  main.visible = false;
  app.manage(std::make_shared<notification::NotificationNavigationState>());
  notification::setup(app);
  auto* sink = notification::desktop_notifications();
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(spin_until([] { return framework::session_bus() != nullptr; }));

  sink->show(alert("1"));
  ASSERT_TRUE(spin_until([&] { return service.shown == 1; }));
  EXPECT_EQ(service.app_names, std::vector<std::string>{"Tavelund 演示"});
  // Clicked until the notifier has its reply and sees the service's owner.
  ASSERT_TRUE(spin_until([&] {
    service.click(1);
    return spin_until([&] { return main.visible; }, 50ms);
  })) << "the first click never came through";
  main.visible = false;

  // The bus drops our connection (a message too large for it); the bus and
  // the service stay.
  const StderrTap tap;
  GDBusConnection* lost = G_DBUS_CONNECTION(g_object_ref(framework::session_bus()));
  const std::string huge(40u << 20, 'x');
  g_dbus_connection_emit_signal(lost, nullptr, "/x", "org.example.X", "Big", g_variant_new("(s)", huge.c_str()),
                                nullptr);
  ASSERT_TRUE(spin_until([&] { return g_dbus_connection_is_closed(lost); }, 20000ms));
  g_object_unref(lost);
  ASSERT_TRUE(spin_until([&] { return tap.text().find("[notification] back on the session bus") != std::string::npos; },
                         20000ms))
      << tap.text();

  // The notification shown before is still the app's: its click comes through.
  EXPECT_TRUE(spin_until([&] {
    service.click(1);
    return spin_until([&] { return main.visible; }, 50ms);
  })) << "a notification shown before the lost connection can no longer be clicked";
}

// The bus address names no bus: the first connection fails.
TEST(NotifierOnTheBus, NotificationsAskedForBeforeTheFirstConnectionFailWithItsReason) {
  testing_support::FakeApp app;
  app.add_window("main");
  app.manage(std::make_shared<notification::NotificationNavigationState>());
  const StderrTap tap;
  notification::setup(app);
  auto* sink = notification::desktop_notifications();
  ASSERT_NE(sink, nullptr);
  // More than may wait: the one past them fails at once, with a reason.
  for (int i = 0; i < 17; ++i) sink->show(alert(std::to_string(i)));
  const std::string at_once = tap.text();
  EXPECT_NE(at_once.find("[notification] show failed: not connected yet; 16 notifications wait"), std::string::npos)
      << at_once;
  ASSERT_TRUE(spin_until([&] {
    const std::string text = tap.text();
    std::size_t lines = 0;
    for (auto at = text.find("[notification] show failed: "); at != std::string::npos;
         at = text.find("[notification] show failed: ", at + 1)) {
      ++lines;
    }
    return lines == 17;
  })) << tap.text();
  // Every line says why.
  const std::string text = tap.text();
  for (auto at = text.find("show failed: "); at != std::string::npos; at = text.find("show failed: ", at + 1)) {
    const auto end = text.find('\n', at);
    EXPECT_GT(end - at, std::string("show failed: ").size() + 3) << text.substr(at, end - at);
  }
}

}  // namespace
