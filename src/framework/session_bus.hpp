#pragma once
// The connection the app's own session-bus services (the status item and
// desktop notifications) speak on. It is a private connection rather than
// GDBus's shared one: the shared connection, once the bus has closed it,
// stays closed for the life of the process. This one is made again: when it
// closes, its users are told, and new connections to the same address are
// tried, a little less often each time (up to every few seconds), until one
// holds; then the users are told again. Main thread only.

#include <functional>
#include <string>

#include <gio/gio.h>

namespace framework {

struct SessionBusUser {
  // The bus is (again) reachable on `connection`: export and subscribe here.
  std::function<void(GDBusConnection* connection)> connected;
  // The bus is not reachable: `reason` says why. Called when a connection
  // closes, and when the first attempt fails; what was registered on the
  // closed connection is gone with it.
  std::function<void(const std::string& reason)> lost;
};

// Adds a user for the rest of the process. Its `connected` runs at once when
// the connection is up; the first user starts connecting (asynchronously, so
// nothing waits on the bus).
void use_session_bus(SessionBusUser user);

// The connection while it is up, or nullptr; then `why` (when given) says
// why ("not connected yet" while the first attempt runs).
GDBusConnection* session_bus(std::string* why = nullptr);

// Starts connecting (once); use_session_bus does the same.
void start_session_bus();

}  // namespace framework
