/*
 * Checks the navigation of an alert field by field and builds the identifiers of clickable
 * notifications. The check stops at the first field that breaks its rule and names it in the
 * message; otherwise the intent comes back filled. Identifiers share one prefix, which is also how
 * a clickable notification is recognised later.
 */
#include "notification/alert_navigation.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>

#include "text/text.hpp"

namespace notification {

namespace {

// Returns nullptr only for a missing key; an explicit null comes back as a JSON null, which
// callers test themselves.
const nlohmann::json* field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool text_of(const nlohmann::json& object, const char* key, std::string& out) {
  const auto* value = field(object, key);
  if (!value || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

}  // namespace

std::variant<NotificationNavigationIntent, std::string> check_alert_navigation(const nlohmann::json& navigation,
                                                                               const std::string& notification_id) {
  auto fail = [](const char* key) { return std::string("invalid notification navigation ") + key; };
  // A value that is no object has no fields, so it is reported as the first one.
  if (!navigation.is_object()) return fail("ownerUserId");
  NotificationNavigationIntent intent;
  intent.notification_id = notification_id;

  std::string text;
  if (!text_of(navigation, "ownerUserId", text)) return fail("ownerUserId");
  intent.owner_user_id = text::trim_unicode_whitespace(text);
  // Limits apply after trimming and count bytes: the 160 allowed for a name hold 53 Chinese
  // characters of three bytes each.
  if (intent.owner_user_id.empty() || intent.owner_user_id.size() > 128) return fail("ownerUserId");

  if (!text_of(navigation, "code", intent.code) || intent.code.size() != 6) return fail("code");
  for (char c : intent.code) {
    if (c < '0' || c > '9') return fail("code");
  }

  if (!text_of(navigation, "name", text)) return fail("name");
  intent.name = text::trim_unicode_whitespace(text);
  if (intent.name.empty() || intent.name.size() > 160) return fail("name");

  if (!text_of(navigation, "market", intent.market) ||
      (intent.market != "sh" && intent.market != "sz" && intent.market != "bj")) {
    return fail("market");
  }

  const auto* price = field(navigation, "price");
  // The type test comes first because `get<double>` throws on a value that is not a number. Zero
  // is refused along with negative prices.
  if (!price || !price->is_number() || !std::isfinite(price->get<double>()) || !(price->get<double>() > 0)) {
    return fail("price");
  }
  intent.price = price->get<double>();

  const auto* change = field(navigation, "changePercent");
  // Missing or null is accepted and leaves `change_percent` as it was created.
  if (change && !change->is_null()) {
    if (!change->is_number() || !std::isfinite(change->get<double>())) return fail("changePercent");
    intent.change_percent = change->get<double>();
  }

  // The time stays text and is not parsed; only its length and a 'T' are checked.
  if (!text_of(navigation, "triggeredAt", intent.triggered_at) || intent.triggered_at.size() < 10 ||
      intent.triggered_at.size() > 64 || intent.triggered_at.find('T') == std::string::npos) {
    return fail("triggeredAt");
  }
  return intent;
}

std::string format_notification_id(long pid, std::int64_t unix_ms, std::uint64_t n) {
  // A clock before 1970 counts as 0, which keeps a minus sign out of the identifier. Process 4321
  // at 1700000000000 with counter 1 gives "tavelund-alert-4321-1700000000000-1".
  return std::string(kAlertIdPrefix) + std::to_string(pid) + "-" + std::to_string(unix_ms < 0 ? 0 : unix_ms) + "-" +
         std::to_string(n);
}

std::string next_notification_id() {
  // One counter for the whole process, so two notifications within the same millisecond still
  // differ.
  static NotificationCounter counter;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return format_notification_id(static_cast<long>(::getpid()), ms, counter.next());
}

// Searching from position 0 backwards matches only at the start; an empty identifier gives false.
bool is_actionable_notification_id(const std::string& id) { return id.rfind(kAlertIdPrefix, 0) == 0; }

}  // namespace notification
