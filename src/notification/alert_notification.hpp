#pragma once
// "send_alert_notification" and what a click on one of its notifications
// does. The desktop service behind it is a `NotificationSink`, so the rules
// run the same against a recording sink in tests.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/command.hpp"
#include "notification/navigation_state.hpp"

namespace framework {
class App;
}

namespace notification {

// One notification handed to the desktop. `notification_id` is empty when
// the notification does not react to clicks; `navigation_json` is empty
// without a navigation.
struct NativeNotification {
  std::string title;
  std::string body;
  std::string notification_id;
  std::string navigation_json;
};

class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  // Main thread. A failure is reported by the sink itself (one stderr line).
  virtual void show(NativeNotification notification) = 0;
};

// Checks the arguments {title, body, focusOnClick, navigation?}, gives the
// notification its identifier and posts its delivery to the main thread;
// answers null once posted. The page's text is shown as is.
framework::CommandOutcome send_alert_notification(framework::App& app, NotificationSink* sink,
                                                  const nlohmann::json& args);

// A click on a notification this process showed: queues its navigation (when
// it carries a readable one) and brings the main window forward. False for a
// notification that does not react to clicks.
bool activate_notification(framework::App& app, NotificationNavigationState& state,
                           const NativeNotification& notification);

}  // namespace notification
