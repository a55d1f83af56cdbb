#pragma once
// The queue of clicked-notification navigation intents: what an alert
// notification asks the page to open. Reachable from any thread, so it sits
// behind a mutex that is held for one read or change only.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework {
class App;
}

namespace notification {

struct NotificationNavigationIntent {
  std::string notification_id;
  std::string owner_user_id;
  std::string code;
  std::string name;
  std::string market;
  double price = 0;
  std::optional<double> change_percent;
  std::string triggered_at;
};

// The intent as it crosses the bridge (keys in their fixed order).
void to_json(nlohmann::ordered_json& out, const NotificationNavigationIntent& intent);
// Reads an intent back (every key required except changePercent, where
// absent means null); nothing when a key is missing or of the wrong type.
std::optional<NotificationNavigationIntent> intent_from_json(const nlohmann::json& value);

inline constexpr std::size_t kMaxPendingNavigations = 64;

struct NotificationNavigationState {
  std::mutex mutex;
  std::deque<NotificationNavigationIntent> pending;  // oldest first
};

// Queues `intent` unless one with the same notification id is queued; at
// the limit the oldest is dropped first, with a line on stderr. True when
// the intent was added.
bool enqueue_navigation(NotificationNavigationState& state, NotificationNavigationIntent intent);

// Queues the intent of a clicked notification and then, with the lock
// released, wakes every window's page with "notification-navigation-wakeup"
// (also when the intent was queued already).
void queue_clicked_navigation(framework::App& app, NotificationNavigationState& state,
                              NotificationNavigationIntent intent);

// A copy of the queue, oldest first; the queue is unchanged.
std::vector<NotificationNavigationIntent> pending_navigations(NotificationNavigationState& state);

// Removes the first queued intent with this id; false when none was queued.
bool acknowledge_navigation(NotificationNavigationState& state, const std::string& notification_id);

inline constexpr const char* kNavigationWakeupEvent = "notification-navigation-wakeup";

}  // namespace notification
