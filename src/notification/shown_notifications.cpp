/*
 * Keeps a bounded, insertion-ordered list of clickable notifications keyed by the service's id,
 * and decides whether a signal counts as a click.
 */
#include "notification/shown_notifications.hpp"

#include <algorithm>

namespace notification {

void ShownNotifications::remember(std::uint32_t service_id, NativeNotification notification) {
  // Dropping an entry with the same id first keeps ids unique, moves a reused id to the newest
  // place and may free the slot that the limit check needs.
  forget(service_id);
  if (shown_.size() >= limit) shown_.pop_front();
  shown_.emplace_back(service_id, std::move(notification));
}

std::optional<NativeNotification> ShownNotifications::find(std::uint32_t service_id) const {
  auto it = std::find_if(shown_.begin(), shown_.end(), [&](const auto& entry) { return entry.first == service_id; });
  if (it == shown_.end()) return std::nullopt;
  return it->second;
}

void ShownNotifications::forget(std::uint32_t service_id) {
  shown_.erase(std::remove_if(shown_.begin(), shown_.end(), [&](const auto& entry) { return entry.first == service_id; }),
               shown_.end());
}

bool is_click_from_service(const std::string& sender, const std::string& service_owner, const std::string& action) {
  // Without the empty check, a signal with no sender would match an owner that is not known, since
  // both are then "".
  return !service_owner.empty() && sender == service_owner && action == "default";
}

}  // namespace notification
