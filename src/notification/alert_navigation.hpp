#pragma once
// The navigation an alert notification carries, as the page sends it, and
// the identifiers given to notifications that react to clicks.

#include <atomic>
#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "notification/navigation_state.hpp"

namespace notification {

// Checks the fields of a "navigation" argument in their fixed order and
// answers the intent it becomes (with `notification_id` as given), or the
// message of the first field that breaks its rule. Types were checked by the
// bridge's argument decoding; a wrong type here still fails its field.
std::variant<NotificationNavigationIntent, std::string> check_alert_navigation(const nlohmann::json& navigation,
                                                                               const std::string& notification_id);

inline constexpr const char* kAlertIdPrefix = "tavelund-alert-";

// A lock-free counter whose first value is 1.
class NotificationCounter {
 public:
  std::uint64_t next() { return value_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{1};
};

// "tavelund-alert-{pid}-{unix ms}-{n}".
std::string format_notification_id(long pid, std::int64_t unix_ms, std::uint64_t n);

// The next identifier of this process, from the process-wide counter.
std::string next_notification_id();

bool is_actionable_notification_id(const std::string& id);

}  // namespace notification
