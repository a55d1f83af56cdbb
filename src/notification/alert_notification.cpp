/*
 * Handles an alert notification from the page's request to the click on it. Sending validates
 * everything before it posts, so a rejected request shows nothing. The navigation travels inside
 * the notification as JSON text and is parsed again when the click arrives.
 */
#include "notification/alert_notification.hpp"

#include <variant>

#include "framework/app.hpp"
#include "notification/alert_navigation.hpp"

namespace notification {

framework::CommandOutcome send_alert_notification(framework::App& app, NotificationSink* sink,
                                                  const nlohmann::json& args) {
  using framework::CommandOutcome;
  // `value` falls back only for a missing key and throws on a wrong type, so `args` must be an
  // object whose types were already checked.
  const bool focus_on_click = args.value("focusOnClick", false);
  const auto navigation = args.find("navigation");
  const bool has_navigation = navigation != args.end() && !navigation->is_null();
  if (has_navigation && !focus_on_click) return CommandOutcome::rejected("notification navigation requires focusOnClick");

  NativeNotification notification;
  notification.title = args.value("title", std::string());
  notification.body = args.value("body", std::string());
  // Assigned before the navigation check because the intent carries the same identifier. A request
  // rejected after this has used up its number.
  if (focus_on_click) notification.notification_id = next_notification_id();

  if (has_navigation) {
    auto checked = check_alert_navigation(*navigation, notification.notification_id);
    if (auto* message = std::get_if<std::string>(&checked)) return CommandOutcome::rejected(*message);
    notification.navigation_json = nlohmann::ordered_json(std::get<NotificationNavigationIntent>(checked)).dump();
  }
  if (!sink) return CommandOutcome::rejected("desktop notification service unavailable");

  // Delivered on a later turn of the loop, after the page has its answer.
  app.post([sink, notification = std::move(notification)]() mutable { sink->show(std::move(notification)); });
  return CommandOutcome::resolved(nullptr);
}

bool activate_notification(framework::App& app, NotificationNavigationState& state,
                           const NativeNotification& notification) {
  if (!is_actionable_notification_id(notification.notification_id)) return false;
  if (!notification.navigation_json.empty()) {
    // Without exceptions, broken text gives a discarded value, and the window is still brought
    // forward.
    auto parsed = nlohmann::json::parse(notification.navigation_json, nullptr, /*allow_exceptions=*/false);
    if (auto intent = intent_from_json(parsed)) queue_clicked_navigation(app, state, std::move(*intent));
  }
  if (auto* main = app.window("main")) {
    main->show();
    main->unminimize();
    main->focus();
  }
  // True even when there is no main window: the result tells whether the notification reacts to
  // clicks, not whether a window was shown.
  return true;
}

}  // namespace notification
