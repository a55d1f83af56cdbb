/*
 * Exercises the queue of clicked navigations that the page reads and acknowledges. Clicks add
 * intents to a shared state with room for 64, one per notification id, and emit a wakeup that
 * carries no data. The page then lists the queue, which leaves it unchanged, and removes entries
 * by id through the acknowledge command. The last test checks that an intent survives the trip
 * through JSON text.
 */
#include <gtest/gtest.h>

#include <string>

#include "notification/navigation_commands.hpp"
#include "notification/navigation_state.hpp"
#include "shell/fake_app.hpp"

namespace {

using notification::NotificationNavigationIntent;
using notification::NotificationNavigationState;

// Intents differ by id; the price serves as a marker to tell two intents with the same id apart.
NotificationNavigationIntent intent(const std::string& id, double price = 10.5) {
  return {id, "user-1", "600519", "贵州茅台", "sh", price, 1.25, "2024-05-06T10:00:00+08:00"};
}

// Reads the queue oldest first without draining it, so a test may call this repeatedly.
std::vector<std::string> ids(NotificationNavigationState& state) {
  std::vector<std::string> out;
  for (const auto& i : notification::pending_navigations(state)) out.push_back(i.notification_id);
  return out;
}

TEST(NavigationQueue, The65thIntentEvictsTheOldestWithALine) {
  NotificationNavigationState state;
  for (int i = 1; i <= 64; ++i) notification::enqueue_navigation(state, intent("n-" + std::to_string(i)));
  EXPECT_EQ(ids(state).size(), 64u);

  // Capturing starts after the first 64, so the text compared below belongs to the eviction by
  // n-65.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(notification::enqueue_navigation(state, intent("n-65")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[notification] evicted oldest pending navigation n-1\n");

  auto queued = ids(state);
  ASSERT_EQ(queued.size(), 64u);
  EXPECT_EQ(queued.front(), "n-2");
  EXPECT_EQ(queued.back(), "n-65");
}

TEST(NavigationQueue, OneIntentPerNotificationIdAndADuplicateStillWakes) {
  testing_support::FakeApp app;
  NotificationNavigationState state;
  // The page lists the queue as soon as it wakes, so the lock must be free.
  bool lock_free_at_emit = true;
  app.on_emit = [&](const std::string&) {
    if (state.mutex.try_lock()) {
      // Released at once, because the test goes on to use the same state.
      state.mutex.unlock();
    } else {
      lock_free_at_emit = false;
    }
  };
  notification::queue_clicked_navigation(app, state, intent("a", 10.5));
  notification::queue_clicked_navigation(app, state, intent("a", 99));
  EXPECT_TRUE(lock_free_at_emit);
  // Two clicks with one id give two events but one queued intent, so the page is woken again if it
  // missed the first.
  ASSERT_EQ(app.events.size(), 2u);
  for (const auto& [name, payload] : app.events) {
    EXPECT_EQ(name, "notification-navigation-wakeup");
    EXPECT_TRUE(payload.is_null());
  }
  auto queued = notification::pending_navigations(state);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].price, 10.5);  // the first one stays
}

TEST(NavigationQueue, ListingCopiesOldestFirstAndAckRemovesById) {
  NotificationNavigationState state;
  for (const char* id : {"a", "b", "c"}) notification::enqueue_navigation(state, intent(id));

  auto first = notification::list_pending_notification_navigations_command(state);
  auto second = notification::list_pending_notification_navigations_command(state);
  ASSERT_TRUE(first.ok);
  // Equal listings show that reading does not consume; an entry stays until it is acknowledged.
  EXPECT_EQ(first.value, second.value);
  EXPECT_EQ(first.value.size(), 3u);
  EXPECT_EQ(first.value[0].dump(),
            R"({"notificationId":"a","ownerUserId":"user-1","code":"600519","name":"贵州茅台","market":"sh",)"
            R"("price":10.5,"changePercent":1.25,"triggeredAt":"2024-05-06T10:00:00+08:00"})");

  auto ack = notification::ack_pending_notification_navigation_command(state, {{"notificationId", "b"}});
  EXPECT_TRUE(ack.ok);
  EXPECT_TRUE(ack.value.is_null());
  EXPECT_EQ(ids(state), (std::vector<std::string>{"a", "c"}));

  // An id that is not queued still answers ok with null, so repeating an acknowledgement does no
  // harm. An empty id, below, is an error and removes nothing.
  auto unknown = notification::ack_pending_notification_navigation_command(state, {{"notificationId", "zz"}});
  EXPECT_TRUE(unknown.ok);
  EXPECT_TRUE(unknown.value.is_null());

  auto empty = notification::ack_pending_notification_navigation_command(state, {{"notificationId", ""}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.value, "notificationId is required");
  EXPECT_EQ(ids(state), (std::vector<std::string>{"a", "c"}));
}

TEST(NavigationQueue, IntentReadsBackFromItsJson) {
  // Goes through text and a plain json object, whose keys are sorted, so reading back cannot
  // depend on key order.
  auto round = notification::intent_from_json(nlohmann::json::parse(nlohmann::ordered_json(intent("x")).dump()));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->notification_id, "x");
  EXPECT_EQ(round->change_percent, 1.25);

  // Without changePercent the intent is still read and its optional stays empty. The unknown key
  // is ignored and the whole-number price is accepted.
  auto no_change = nlohmann::json::parse(
      R"({"notificationId":"x","ownerUserId":"u","code":"600519","name":"n","market":"sh","price":1,"triggeredAt":"T","extra":1})");
  ASSERT_TRUE(notification::intent_from_json(no_change));
  EXPECT_FALSE(notification::intent_from_json(no_change)->change_percent);

  // The price is required. A missing field or a value that is not an object yields an empty result
  // rather than an exception.
  no_change.erase("price");
  EXPECT_FALSE(notification::intent_from_json(no_change));
  EXPECT_FALSE(notification::intent_from_json(nlohmann::json::array()));
}

}  // namespace
