#pragma once
// The page's two commands on the navigation queue; both run in place on the
// main thread.

#include <nlohmann/json.hpp>

#include "framework/command.hpp"
#include "notification/navigation_state.hpp"

namespace notification {

// "list_pending_notification_navigations": the queued intents, oldest first.
framework::CommandOutcome list_pending_notification_navigations_command(NotificationNavigationState& state);

// "ack_pending_notification_navigation" {notificationId}: removes that intent;
// an id that is not queued is no error, the empty id is refused.
framework::CommandOutcome ack_pending_notification_navigation_command(NotificationNavigationState& state,
                                                                      const nlohmann::json& args);

}  // namespace notification
