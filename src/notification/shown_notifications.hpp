#pragma once
// The notifications this process has on screen, by the id the desktop's
// notification service gave them, and which click signals count.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "notification/alert_notification.hpp"

namespace notification {

class ShownNotifications {
 public:
  // Remembers a notification that reacts to clicks; beyond `limit` the
  // oldest is forgotten (the service closes old ones long before that).
  void remember(std::uint32_t service_id, NativeNotification notification);
  std::optional<NativeNotification> find(std::uint32_t service_id) const;
  void forget(std::uint32_t service_id);
  std::size_t size() const { return shown_.size(); }

  static constexpr std::size_t limit = 256;

 private:
  std::deque<std::pair<std::uint32_t, NativeNotification>> shown_;
};

// A click counts only when it comes from the process that owns the
// notification service's name right now, and is the "default" action.
bool is_click_from_service(const std::string& sender, const std::string& service_owner, const std::string& action);

}  // namespace notification
