#pragma once
// The one sender of desktop notifications: Notify calls to the session's
// notification service (org.freedesktop.Notifications) on the app's own bus
// connection, for the notification plugin and the alert notifications alike.
// Main thread only.

#include <cstdint>
#include <functional>
#include <string>

#include <gio/gio.h>

namespace framework {

struct NotifyRequest {
  std::string app_name;
  std::string title;  // page text: cut here to what a notification shows
  std::string body;   // page text: cut, then escaped (the service reads markup)
  bool clickable = false;  // offers the "default" action, which is the click
};

// Called once: the id the service gave and the connection it was shown on,
// or (id 0, no connection) the reason it was not shown.
using NotifyDone = std::function<void(std::uint32_t id, GDBusConnection* on, const std::string& failure)>;

// Shows a notification. While the first connection to the bus is being made,
// a few requests wait for it (they fail with its reason when it cannot be
// made); past those, and while the bus is away, a request fails at once.
void send_notification(NotifyRequest request, NotifyDone done);

}  // namespace framework
