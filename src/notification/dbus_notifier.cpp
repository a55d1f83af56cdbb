// Desktop notifications over org.freedesktop.Notifications. The "default"
// action is the click. Clicks are taken only from the current owner of the
// service's name and only for notifications this process showed, so another
// client on the bus cannot make the app open a stock. When the bus drops the
// connection, notifications fail with a line each until it is back; the
// notifications shown before stay clickable when the service lived on.

#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/notify_sender.hpp"
#include "framework/session_bus.hpp"
#include "notification/alert_notification.hpp"
#include "notification/setup.hpp"
#include "notification/shown_notifications.hpp"

namespace notification {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

class DbusNotifier final : public NotificationSink {
 public:
  explicit DbusNotifier(framework::App& app) : app_(app) {
    framework::use_session_bus({[this](GDBusConnection* bus) { attach(bus); },
                                [this](const std::string& reason) { detach(reason); }});
  }

  void show(NativeNotification notification) override {
    const bool clickable = !notification.notification_id.empty();
    framework::NotifyRequest request{app_.display_name(), notification.title, notification.body, clickable};
    framework::send_notification(
        std::move(request), [this, clickable, notification = std::move(notification)](
                                std::uint32_t id, GDBusConnection* on, const std::string& failure) mutable {
          if (on == nullptr) {
            std::fprintf(stderr, "[notification] show failed: %s\n", failure.c_str());
            return;
          }
          // A reply on a connection that has since closed belongs to the old bus.
          if (clickable && on == bus_) shown_.remember(id, std::move(notification));
        });
  }

 private:
  // The bus is reachable (again): the owner of the service is watched and
  // its signals taken.
  void attach(GDBusConnection* bus) {
    if (was_on_bus_) std::fputs("[notification] back on the session bus\n", stderr);
    was_on_bus_ = true;
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    watch_ = g_bus_watch_name_on_connection(bus_, kService, G_BUS_NAME_WATCHER_FLAGS_NONE, on_owner_appeared,
                                            on_owner_vanished, this, nullptr);
    // No sender in the match: the owner is compared by hand on every signal.
    action_subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kInterface, "ActionInvoked", kPath,
                                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked,
                                                              this, nullptr);
    closed_subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kInterface, "NotificationClosed", kPath,
                                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                              on_notification_closed, this, nullptr);
    // Ids belong to the service that gave them, on the bus that ran it: a
    // bus that restarted hands them out afresh, but when only this
    // connection was lost the service and its notifications live on.
    const std::string guid = g_dbus_connection_get_guid(bus_);
    if (guid != bus_guid_) {
      shown_ = ShownNotifications{};
      shown_owner_.clear();
    }
    bus_guid_ = guid;
  }

  // The bus is away: what was registered went with the connection.
  void detach(const std::string& reason) {
    if (!bus_) return;
    std::fprintf(stderr, "[notification] the session bus connection closed: %s\n", reason.c_str());
    g_bus_unwatch_name(watch_);
    g_dbus_connection_signal_unsubscribe(bus_, action_subscription_);
    g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
    watch_ = action_subscription_ = closed_subscription_ = 0;
    g_object_unref(bus_);
    bus_ = nullptr;
  }

  static void on_owner_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    self->owner_ = owner ? owner : "";
    // Ids belong to the service that gave them; a new owner starts afresh.
    if (!self->shown_owner_.empty() && self->owner_ != self->shown_owner_) self->shown_ = ShownNotifications{};
    self->shown_owner_ = self->owner_;
  }
  static void on_owner_vanished(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    // A closed connection sees every name vanish; the service may well live on.
    if (connection == nullptr || g_dbus_connection_is_closed(connection)) return;
    self->owner_.clear();
    self->shown_ = ShownNotifications{};
    self->shown_owner_.clear();
  }

  static void on_action_invoked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (!is_click_from_service(sender ? sender : "", self->owner_, action ? action : "")) return;
    auto notification = self->shown_.find(id);
    if (!notification) return;
    if (self->app_.has_state<NotificationNavigationState>()) {
      activate_notification(self->app_, self->app_.state<NotificationNavigationState>(), *notification);
    }
    // A clicked notification is done with; ask the service to take it away.
    g_dbus_connection_call(self->bus_, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  static void on_notification_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                     GVariant* parameters, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    if (!sender || self->owner_ != sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    self->shown_.forget(id);
  }

  framework::App& app_;
  GDBusConnection* bus_ = nullptr;
  bool was_on_bus_ = false;
  std::string bus_guid_;     // the bus the shown notifications' ids come from
  std::string owner_;        // the service's owner right now
  std::string shown_owner_;  // the owner that gave the shown notifications' ids
  guint watch_ = 0;
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;
  ShownNotifications shown_;
};

// Lives for the whole process: its callbacks are registered with the bus.
DbusNotifier* g_notifier = nullptr;

}  // namespace

void setup(framework::App& app) {
  if (g_notifier) return;
  g_notifier = new DbusNotifier(app);
}

NotificationSink* desktop_notifications() { return g_notifier; }

}  // namespace notification
