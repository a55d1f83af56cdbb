// Desktop notifications over org.freedesktop.Notifications. The "default"
// action is the click. Clicks are taken only from the current owner of the
// service's name and only for notifications this process showed, so another
// client on the bus cannot make the app open a stock. When the bus drops the
// connection, notifications fail with a line each until it is back.

#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/dbus_text.hpp"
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
    if (!bus_) {
      // Shown once the first connection is made; while the bus is known to
      // be away, the failure is reported.
      if (!unreachable_ && waiting_.size() < kMostWaiting) {
        waiting_.push_back(std::move(notification));
      } else {
        std::fprintf(stderr, "[notification] show failed: %s\n", unreachable_reason_.c_str());
      }
      return;
    }
    // Page text, cut to what a notification shows; the service reads markup
    // in the body, so it is escaped after the cut.
    const std::string title = framework::cut_utf8(notification.title, framework::kMaxNotificationTitleBytes);
    const std::string text = framework::cut_utf8(notification.body, framework::kMaxNotificationBodyBytes);
    gchar* body = g_markup_escape_text(text.c_str(), -1);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (!notification.notification_id.empty()) {
      g_variant_builder_add(&actions, "s", "default");
      g_variant_builder_add(&actions, "s", "打开");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* params = g_variant_new("(susssasa{sv}i)", "Tavelund", 0u, "", title.c_str(), body,
                                     &actions, &hints, -1);
    g_free(body);
    auto* pending = new Pending{this, std::move(notification)};
    g_dbus_connection_call(bus_, kService, kPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_notify_reply, pending);
  }

 private:
  struct Pending {
    DbusNotifier* self;
    NativeNotification notification;
  };

  static void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      std::fprintf(stderr, "[notification] show failed: %s\n", error ? error->message : "no reply");
      if (error) g_error_free(error);
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    // A reply on a connection that has since closed belongs to the old bus.
    if (!pending->notification.notification_id.empty() && G_DBUS_CONNECTION(source) == pending->self->bus_) {
      pending->self->shown_.remember(id, std::move(pending->notification));
    }
  }

  // The bus is reachable (again): the owner of the service is watched and
  // its signals taken.
  void attach(GDBusConnection* bus) {
    if (was_on_bus_) std::fputs("[notification] back on the session bus\n", stderr);
    was_on_bus_ = true;
    unreachable_ = false;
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
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& notification : waiting) show(std::move(notification));
  }

  // The bus is away: what was registered went with the connection.
  void detach(const std::string& reason) {
    unreachable_ = true;
    unreachable_reason_ = reason;
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      std::fprintf(stderr, "[notification] show failed: %s\n", reason.c_str());
    }
    waiting_.clear();
    if (!bus_) return;
    std::fprintf(stderr, "[notification] the session bus connection closed: %s\n", reason.c_str());
    g_bus_unwatch_name(watch_);
    g_dbus_connection_signal_unsubscribe(bus_, action_subscription_);
    g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
    watch_ = action_subscription_ = closed_subscription_ = 0;
    g_object_unref(bus_);
    bus_ = nullptr;
    // Ids belong to the service that gave them, and a bus that restarts
    // hands the service's name and ids out afresh.
    owner_.clear();
    shown_ = ShownNotifications{};
  }

  static void on_owner_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    static_cast<DbusNotifier*>(data)->owner_ = owner ? owner : "";
  }
  static void on_owner_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    self->owner_.clear();
    // Ids belong to the service that gave them; a new owner starts afresh.
    self->shown_ = ShownNotifications{};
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

  // Notifications asked for before the first connection is made.
  static constexpr std::size_t kMostWaiting = 16;

  framework::App& app_;
  GDBusConnection* bus_ = nullptr;
  bool was_on_bus_ = false;
  bool unreachable_ = false;
  std::string unreachable_reason_;
  std::vector<NativeNotification> waiting_;
  std::string owner_;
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
