/*
 * Bridges the page's list and acknowledge commands to the navigation queue, turning stored intents
 * into JSON and loosely typed arguments into a checked id.
 */
#include "notification/navigation_commands.hpp"

#include <string>

namespace notification {

framework::CommandOutcome list_pending_notification_navigations_command(NotificationNavigationState& state) {
  // Starting from an explicit array makes an empty queue resolve to [] and not to null.
  auto list = nlohmann::ordered_json::array();
  for (const auto& intent : pending_navigations(state)) list.push_back(nlohmann::ordered_json(intent));
  return framework::CommandOutcome::resolved(std::move(list));
}

framework::CommandOutcome ack_pending_notification_navigation_command(NotificationNavigationState& state,
                                                                      const nlohmann::json& args) {
  // Stays empty when the arguments are no object, or the key is absent or not a string, so these
  // cases share one rejection with the empty id.
  std::string id;
  if (args.is_object()) {
    auto it = args.find("notificationId");
    if (it != args.end() && it->is_string()) id = it->get<std::string>();
  }
  if (id.empty()) return framework::CommandOutcome::rejected("notificationId is required");
  // The result is dropped on purpose: acknowledging the same id twice resolves both times.
  acknowledge_navigation(state, id);
  return framework::CommandOutcome::resolved(nullptr);
}

}  // namespace notification
