/*
 * Follows an alert from its raw JSON to the click that opens it. A navigation object is checked
 * into either an intent or one error message, then sent through a command that posts work to the
 * app, and a recording sink receives it once the posted tasks run. A click turns the JSON carried
 * by the notification back into an intent, queues it in the navigation state and emits a wakeup
 * event. The last tests cover what the queue and the table of shown notifications drop when full,
 * and which bus signals count as clicks.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "notification/alert_navigation.hpp"
#include "notification/alert_notification.hpp"
#include "notification/navigation_state.hpp"
#include "notification/shown_notifications.hpp"
#include "shell/fake_app.hpp"

namespace {

using nlohmann::json;
using notification::NativeNotification;
using notification::NotificationNavigationState;

json valid_navigation() {
  return json::parse(R"({"ownerUserId":"  user-1 ","code":"600519","name":" 贵州茅台\u3000","market":"sh",
                         "price":1688.5,"changePercent":-1.25,"triggeredAt":"2024-05-06T10:00:00+08:00"})");
}

// The result is n * unit.size() bytes long, which matters for limits counted in bytes: 53 copies
// of a three-byte character make 159.
std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// The message for the navigation, or "" when it passes.
std::string check(const json& navigation) {
  // The result holds either an intent or a message. The id plays no part in these field checks, so
  // a fixed one will do.
  auto result = notification::check_alert_navigation(navigation, "id-1");
  if (auto* message = std::get_if<std::string>(&result)) return *message;
  return "";
}

TEST(AlertNavigationFields, EachFieldHasItsRuleAndMessage) {
  struct Case {
    const char* key;
    json value;
    const char* message;  // "" when accepted
  };
  const std::string ok = "";
  // The name limit counts bytes: 53 three-byte characters are 159 and pass, 54 are 162 and exceed
  // 160. A time needs an upper-case T after the date but nothing behind it, while 11 + 54 = 65
  // characters are too many. An owner made of blanks trims to nothing and is refused.
  const Case cases[] = {
      {"ownerUserId", " \t\u3000 ", "invalid notification navigation ownerUserId"},
      {"ownerUserId", repeat("u", 128), ""},
      {"ownerUserId", repeat("u", 129), "invalid notification navigation ownerUserId"},
      {"code", "60051", "invalid notification navigation code"},
      {"code", " 60051", "invalid notification navigation code"},
      {"code", "60051a", "invalid notification navigation code"},
      {"code", "6005190", "invalid notification navigation code"},
      {"name", "   ", "invalid notification navigation name"},
      {"name", repeat("n", 160), ""},
      {"name", repeat("n", 161), "invalid notification navigation name"},
      {"name", repeat("茅", 53), ""},
      {"name", repeat("茅", 54), "invalid notification navigation name"},
      {"market", "SH", "invalid notification navigation market"},
      {"market", "hk", "invalid notification navigation market"},
      {"market", "bj", ""},
      {"price", 0, "invalid notification navigation price"},
      {"price", -3, "invalid notification navigation price"},
      {"changePercent", nullptr, ""},
      {"changePercent", "1", "invalid notification navigation changePercent"},
      {"triggeredAt", "2024-05-06", "invalid notification navigation triggeredAt"},
      {"triggeredAt", "2024-05-06t10:00:00", "invalid notification navigation triggeredAt"},
      {"triggeredAt", "2024-05-06T", ""},
      {"triggeredAt", "2024-05-06T" + repeat("0", 54), "invalid notification navigation triggeredAt"},
  };
  for (const auto& c : cases) {
    // Starting again from a good navigation means the field set below is the sole cause of a
    // refusal.
    auto navigation = valid_navigation();
    navigation[c.key] = c.value;
    EXPECT_EQ(check(navigation), c.message) << c.key << " = " << c.value.dump();
  }

  // A missing change is accepted just like the null one in the table, so the key itself is
  // optional.
  auto absent_change = valid_navigation();
  absent_change.erase("changePercent");
  EXPECT_EQ(check(absent_change), ok);

  // The first failing field in the fixed order names the message.
  auto two_bad = valid_navigation();
  two_bad["triggeredAt"] = "soon";
  two_bad["name"] = "";
  EXPECT_EQ(check(two_bad), "invalid notification navigation name");
}

TEST(AlertNavigationFields, TheIntentCarriesTheTrimmedOwnerAndName) {
  auto result = notification::check_alert_navigation(valid_navigation(), "tavelund-alert-1-2-3");
  // std::get<0> throws if the result holds the message instead, so a refusal has to end the test
  // here.
  ASSERT_TRUE(std::holds_alternative<notification::NotificationNavigationIntent>(result));
  // ordered_json keeps insertion order, so comparing the dumped text pins the order of the keys as
  // well as their values.
  EXPECT_EQ(nlohmann::ordered_json(std::get<0>(result)).dump(),
            R"({"notificationId":"tavelund-alert-1-2-3","ownerUserId":"user-1","code":"600519","name":"贵州茅台",)"
            R"("market":"sh","price":1688.5,"changePercent":-1.25,"triggeredAt":"2024-05-06T10:00:00+08:00"})");
}

TEST(AlertNotificationIds, CountFromOneWithPidAndMilliseconds) {
  notification::NotificationCounter counter;
  EXPECT_EQ(counter.next(), 1u);
  EXPECT_EQ(counter.next(), 2u);
  EXPECT_EQ(notification::format_notification_id(4242, 1715000000123, 1), "tavelund-alert-4242-1715000000123-1");
  // A negative time is written as 0, which keeps an extra minus sign out of an id whose parts are
  // joined by dashes.
  EXPECT_EQ(notification::format_notification_id(7, -5, 9), "tavelund-alert-7-0-9");

  // Both calls can fall in the same millisecond of the same process, so the counter part has to
  // make the ids differ.
  auto a = notification::next_notification_id();
  auto b = notification::next_notification_id();
  EXPECT_NE(a, b);
  EXPECT_TRUE(notification::is_actionable_notification_id(a));
  EXPECT_FALSE(notification::is_actionable_notification_id("other-1"));
}

// Takes over each notification by value and keeps it in the order shown, so a test can read what
// the command handed on.
class RecordingSink : public notification::NotificationSink {
 public:
  void show(NativeNotification n) override { shown.push_back(std::move(n)); }
  std::vector<NativeNotification> shown;
};

TEST(SendAlertNotification, ChecksThenPostsTheDeliveryAndAnswersNull) {
  testing_support::FakeApp app;
  RecordingSink sink;

  // A navigation without focusOnClick is refused even though its fields are good. On refusal ok is
  // false and value carries the message.
  auto refused = notification::send_alert_notification(
      app, &sink, {{"title", "t"}, {"body", "b"}, {"focusOnClick", false}, {"navigation", valid_navigation()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "notification navigation requires focusOnClick");

  auto bad_field = valid_navigation();
  bad_field["market"] = "us";
  auto refused_field = notification::send_alert_notification(
      app, &sink, {{"title", "t"}, {"body", "b"}, {"focusOnClick", true}, {"navigation", bad_field}});
  EXPECT_EQ(refused_field.value, "invalid notification navigation market");
  // Both refusals happened before anything was posted, so a bad request leaves no task behind.
  EXPECT_TRUE(app.posted.empty());

  auto plain = notification::send_alert_notification(
      app, &sink, {{"title", "t"}, {"body", "<b>x</b>"}, {"focusOnClick", false}, {"navigation", nullptr}});
  auto alert = notification::send_alert_notification(
      app, &sink,
      {{"title", "Tavelund · 600519"}, {"body", "b"}, {"focusOnClick", true}, {"navigation", valid_navigation()}});
  EXPECT_TRUE(plain.ok && plain.value.is_null());
  EXPECT_TRUE(alert.ok && alert.value.is_null());
  // Nothing is shown before the command has answered.
  EXPECT_TRUE(sink.shown.empty());
  // The fake app stores posted tasks until someone runs them; this loop stands in for the main
  // loop. The tasks use the sink, so it has to outlive them.
  for (auto& task : app.posted) task();
  ASSERT_EQ(sink.shown.size(), 2u);

  EXPECT_EQ(sink.shown[0].body, "<b>x</b>");  // the sink escapes, the command passes it on
  // A plain notification carries no id, and an empty id makes a later click on it count as not
  // ours.
  EXPECT_TRUE(sink.shown[0].notification_id.empty());
  EXPECT_TRUE(sink.shown[0].navigation_json.empty());

  const auto& shown = sink.shown[1];
  EXPECT_TRUE(notification::is_actionable_notification_id(shown.notification_id));
  auto carried = json::parse(shown.navigation_json);
  // The same id stands on the notification and inside its JSON, so the click and the queued entry
  // can be matched.
  EXPECT_EQ(carried["notificationId"], shown.notification_id);
  EXPECT_EQ(carried["ownerUserId"], "user-1");
}

TEST(NotificationClick, QueuesTheIntentThenBringsTheMainWindowForward) {
  testing_support::FakeApp app;
  auto& main = app.add_window("main");
  NotificationNavigationState state;
  auto navigation = notification::check_alert_navigation(valid_navigation(), "tavelund-alert-1-1-1");
  NativeNotification clicked{"t", "b", "tavelund-alert-1-1-1", nlohmann::ordered_json(std::get<0>(navigation)).dump()};

  EXPECT_TRUE(notification::activate_notification(app, state, clicked));
  // Comparing the whole list fixes the order too: the window is shown, then unminimized, then
  // focused.
  EXPECT_EQ(main.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "notification-navigation-wakeup");
  ASSERT_EQ(notification::pending_navigations(state).size(), 1u);
  EXPECT_EQ(notification::pending_navigations(state)[0].notification_id, "tavelund-alert-1-1-1");

  // Ours, but without a readable navigation: forward, nothing queued.
  main.calls.clear();
  // The id makes these clicks ours, so they return true and raise the window whatever the JSON
  // holds. Three texts times three window calls give the 9 below.
  for (const char* json_text : {"", "{not json", R"({"code":"600519"})"}) {
    EXPECT_TRUE(notification::activate_notification(app, state, {"t", "b", "tavelund-alert-1-1-2", json_text}));
  }
  EXPECT_EQ(main.calls.size(), 9u);
  EXPECT_EQ(notification::pending_navigations(state).size(), 1u);

  // Not ours: nothing at all.
  main.calls.clear();
  // The JSON is a readable navigation in both calls, so the refusal rests on the id alone.
  EXPECT_FALSE(notification::activate_notification(app, state, {"t", "b", "", clicked.navigation_json}));
  EXPECT_FALSE(notification::activate_notification(app, state, {"t", "b", "x-1", clicked.navigation_json}));
  EXPECT_TRUE(main.calls.empty());
  // This is still the wakeup of the first click: neither the unreadable navigations nor the
  // foreign ids emitted one.
  EXPECT_EQ(app.events.size(), 1u);
}

TEST(NotificationClick, SixtyFiveClicksKeepTheLast64) {
  testing_support::FakeApp app;
  // No main window is added in this test, so it also shows that queueing and waking work without
  // one.
  NotificationNavigationState state;
  testing::internal::CaptureStderr();
  for (int i = 1; i <= 65; ++i) {
    const std::string id = "tavelund-alert-1-1-" + std::to_string(i);
    auto navigation = notification::check_alert_navigation(valid_navigation(), id);
    notification::activate_notification(app, state, {"t", "b", id, nlohmann::ordered_json(std::get<0>(navigation)).dump()});
  }
  // Click 65 finds 64 intents waiting, so number 1 is dropped and named on stderr, and 2 to 65
  // stay.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[notification] evicted oldest pending navigation tavelund-alert-1-1-1\n");
  auto pending = notification::pending_navigations(state);
  ASSERT_EQ(pending.size(), 64u);
  EXPECT_EQ(pending.front().notification_id, "tavelund-alert-1-1-2");
  EXPECT_EQ(app.events.size(), 65u);
}

TEST(NotificationClick, OnlyTheServiceOwnersDefaultActionCounts) {
  struct Case {
    const char* sender;
    const char* owner;
    const char* action;
    bool counts;
  };
  // Sender and owner must be the same non-empty name and the action must be default. Comparing the
  // names alone would let the last row through, since two empty strings are equal.
  const Case cases[] = {
      {":1.7", ":1.7", "default", true},
      {":1.9", ":1.7", "default", false},  // another client on the bus
      {":1.7", ":1.7", "open", false},
      {"", "", "default", false},  // no service right now
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification::is_click_from_service(c.sender, c.owner, c.action), c.counts) << c.sender << c.action;
  }

  notification::ShownNotifications shown;
  shown.remember(3, {"t", "b", "tavelund-alert-1-1-1", ""});
  EXPECT_TRUE(shown.find(3));
  EXPECT_FALSE(shown.find(4));  // an id this process never showed
  shown.forget(3);
  EXPECT_FALSE(shown.find(3));
  // This remembers one more than fits: after ids 1 to limit + 1 the size stays at the limit and id
  // 1, the oldest, is gone.
  for (std::uint32_t id = 1; id <= notification::ShownNotifications::limit + 1; ++id) shown.remember(id, {});
  EXPECT_EQ(shown.size(), notification::ShownNotifications::limit);
  EXPECT_FALSE(shown.find(1));
}

}  // namespace
