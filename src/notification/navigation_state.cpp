/*
 * Keeps clicked-notification intents in a bounded, duplicate-free queue until the page
 * acknowledges them, and converts single intents to and from JSON. A click passes through
 * queue_clicked_navigation, which stores the intent and then emits the wake-up event; the page can
 * then list a copy and remove entries by id. Listing removes nothing, so an intent stays available
 * until it is acknowledged or evicted. Each queue function takes the state's mutex itself, so a
 * caller must not already hold it.
 */
#include "notification/navigation_state.hpp"

#include <algorithm>
#include <cstdio>

#include "framework/app.hpp"

namespace notification {

void to_json(nlohmann::ordered_json& out, const NotificationNavigationIntent& intent) {
  out["notificationId"] = intent.notification_id;
  out["ownerUserId"] = intent.owner_user_id;
  out["code"] = intent.code;
  out["name"] = intent.name;
  out["market"] = intent.market;
  out["price"] = intent.price;
  // An absent change is written as an explicit null, so the key is present in every intent;
  // intent_from_json reads that null back as no value.
  out["changePercent"] = intent.change_percent ? nlohmann::ordered_json(*intent.change_percent) : nullptr;
  out["triggeredAt"] = intent.triggered_at;
}

std::optional<NotificationNavigationIntent> intent_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  // Copies one required string and reports whether it was there; the || chain below stops at the
  // first failure. Keys it does not ask for are ignored.
  auto text = [&](const char* key, std::string& into) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  NotificationNavigationIntent intent;
  if (!text("notificationId", intent.notification_id) || !text("ownerUserId", intent.owner_user_id) ||
      !text("code", intent.code) || !text("name", intent.name) || !text("market", intent.market) ||
      !text("triggeredAt", intent.triggered_at)) {
    return std::nullopt;
  }
  auto price = value.find("price");
  if (price == value.end() || !price->is_number()) return std::nullopt;
  intent.price = price->get<double>();
  auto change = value.find("changePercent");
  // Absent and null both leave the field unset, but a present value of another type, such as the
  // string "1.5", refuses the whole intent.
  if (change != value.end() && !change->is_null()) {
    if (!change->is_number()) return std::nullopt;
    intent.change_percent = change->get<double>();
  }
  return intent;
}

bool enqueue_navigation(NotificationNavigationState& state, NotificationNavigationIntent intent) {
  std::lock_guard lock(state.mutex);
  auto& pending = state.pending;
  // Runs before the eviction, so a repeated click on a full queue pushes nothing out. The intent
  // already queued keeps its place and its contents.
  bool queued = std::any_of(pending.begin(), pending.end(), [&](const NotificationNavigationIntent& p) {
    return p.notification_id == intent.notification_id;
  });
  if (queued) return false;
  // Makes room before adding, so the size never passes the limit: with 64 queued, one is dropped
  // to leave 63 and the new one makes 64.
  while (pending.size() >= kMaxPendingNavigations) {
    std::fprintf(stderr, "[notification] evicted oldest pending navigation %s\n",
                 pending.front().notification_id.c_str());
    pending.pop_front();
  }
  pending.push_back(std::move(intent));
  return true;
}

void queue_clicked_navigation(framework::App& app, NotificationNavigationState& state,
                              NotificationNavigationIntent intent) {
  enqueue_navigation(state, std::move(intent));
  // The lock is released by now: a listener may list the queue at once.
  app.emit_all(kNavigationWakeupEvent, nullptr);
}

std::vector<NotificationNavigationIntent> pending_navigations(NotificationNavigationState& state) {
  std::lock_guard lock(state.mutex);
  // The copy is built before the lock is released, so the caller can walk it while other threads
  // change the queue.
  return {state.pending.begin(), state.pending.end()};
}

bool acknowledge_navigation(NotificationNavigationState& state, const std::string& notification_id) {
  std::lock_guard lock(state.mutex);
  auto& pending = state.pending;
  // enqueue_navigation keeps ids unique, so removing the first match is enough.
  auto it = std::find_if(pending.begin(), pending.end(), [&](const NotificationNavigationIntent& p) {
    return p.notification_id == notification_id;
  });
  if (it == pending.end()) return false;
  pending.erase(it);
  return true;
}

}  // namespace notification
