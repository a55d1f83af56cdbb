#include "framework/session_bus.hpp"

#include <algorithm>
#include <vector>

namespace framework {
namespace {

// A local bus answers at once or not at all, so retrying is cheap; the
// interval doubles so that a bus that is gone for good costs next to
// nothing, and stays short enough that a restarted one is back in seconds.
constexpr guint kFirstRetryMs = 250;
constexpr guint kLongestRetryMs = 4000;

struct SessionBus {
  std::vector<SessionBusUser> users;
  std::string address;
  GDBusConnection* connection = nullptr;
  gulong closed_handler = 0;
  bool started = false;
  bool told_lost = false;  // the users know the bus is unreachable
  std::string why = "not connected yet";
  guint retry_ms = kFirstRetryMs;
};

SessionBus& state() {
  static auto* bus = new SessionBus();
  return *bus;
}

void connect_now();

void tell_lost(const std::string& reason) {
  SessionBus& bus = state();
  if (bus.told_lost) return;
  bus.told_lost = true;
  // A copy: a user may add another while it is told.
  const auto users = bus.users;
  for (const auto& user : users) {
    if (user.lost) user.lost(reason);
  }
}

void schedule_retry() {
  SessionBus& bus = state();
  g_timeout_add(bus.retry_ms, [](gpointer) -> gboolean {
    connect_now();
    return G_SOURCE_REMOVE;
  }, nullptr);
  bus.retry_ms = std::min(bus.retry_ms * 2, kLongestRetryMs);
}

void on_closed(GDBusConnection* connection, gboolean, GError* error, gpointer) {
  SessionBus& bus = state();
  if (connection != bus.connection) return;
  g_signal_handler_disconnect(connection, bus.closed_handler);
  bus.closed_handler = 0;
  bus.connection = nullptr;
  bus.why = error != nullptr ? error->message : "the bus closed the connection";
  tell_lost(bus.why);
  // Dropped once the signal is over: GDBus is still emitting on it.
  g_idle_add([](gpointer c) -> gboolean {
    g_object_unref(c);
    return G_SOURCE_REMOVE;
  }, connection);
  schedule_retry();
}

void on_connected(GObject*, GAsyncResult* result, gpointer) {
  SessionBus& bus = state();
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  if (connection == nullptr) {
    bus.why = error != nullptr ? error->message : "cannot connect";
    g_clear_error(&error);
    tell_lost(bus.why);
    schedule_retry();
    return;
  }
  bus.connection = connection;
  bus.told_lost = false;
  bus.retry_ms = kFirstRetryMs;
  bus.closed_handler = g_signal_connect(connection, "closed", G_CALLBACK(on_closed), nullptr);
  const auto users = bus.users;
  for (const auto& user : users) {
    // A user may have seen the connection close in an earlier one's call.
    if (bus.connection != connection) return;
    if (user.connected) user.connected(connection);
  }
}

void connect_now() {
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_dbus_connection_new_for_address(state().address.c_str(), flags, nullptr, nullptr, on_connected, nullptr);
}

}  // namespace

void start_session_bus() {
  SessionBus& bus = state();
  if (bus.started) return;
  bus.started = true;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    // No session bus at all: there is nothing to come back to.
    bus.why = error != nullptr ? error->message : "no session bus";
    g_clear_error(&error);
    tell_lost(bus.why);
    return;
  }
  bus.address = address;
  g_free(address);
  connect_now();
}

void use_session_bus(SessionBusUser user) {
  SessionBus& bus = state();
  bus.users.push_back(user);
  if (!bus.started) {
    start_session_bus();
    return;
  }
  if (bus.connection != nullptr) {
    if (user.connected) user.connected(bus.connection);
  } else if (bus.told_lost && user.lost) {
    user.lost(bus.why);
  }
}

GDBusConnection* session_bus(std::string* why) {
  SessionBus& bus = state();
  if (bus.connection == nullptr && why != nullptr) *why = bus.why;
  return bus.connection;
}

}  // namespace framework
