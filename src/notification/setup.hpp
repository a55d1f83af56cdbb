#pragma once
// Start-up of desktop notifications: connects to the session's notification
// service and listens for clicks. Called once, before the event loop runs;
// never fails start-up (a missing service is reported when a show fails).

namespace framework {
class App;
}

namespace notification {

class NotificationSink;

void setup(framework::App& app);

// The sink `setup` made, or nullptr before it ran.
NotificationSink* desktop_notifications();

}  // namespace notification
