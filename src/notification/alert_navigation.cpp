#include "notification/alert_navigation.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>

namespace notification {

namespace {

// Unicode white space at either end: the ASCII spaces and controls, NEL,
// NBSP, OGHAM SPACE, U+2000..U+200A, LINE/PARAGRAPH SEPARATOR, NNBSP, MMSP,
// IDEOGRAPHIC SPACE.
std::size_t space_prefix(const std::string& s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t left = s.size() - at;
  unsigned char c = byte(at);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (left >= 2 && c == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;
  if (left >= 3) {
    unsigned char c1 = byte(at + 1), c2 = byte(at + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;
    if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;
  }
  return 0;
}

// Length of the white space that ends at `end` (exclusive), for one code point.
std::size_t space_suffix(const std::string& s, std::size_t begin, std::size_t end) {
  for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (end < begin + len) break;
    if (space_prefix(s, end - len) == len) return len;
  }
  return 0;
}

std::string trim_unicode(const std::string& s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    std::size_t n = space_prefix(s, begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t n = space_suffix(s, begin, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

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
  if (!navigation.is_object()) return fail("ownerUserId");
  NotificationNavigationIntent intent;
  intent.notification_id = notification_id;

  std::string text;
  if (!text_of(navigation, "ownerUserId", text)) return fail("ownerUserId");
  intent.owner_user_id = trim_unicode(text);
  if (intent.owner_user_id.empty() || intent.owner_user_id.size() > 128) return fail("ownerUserId");

  if (!text_of(navigation, "code", intent.code) || intent.code.size() != 6) return fail("code");
  for (char c : intent.code) {
    if (c < '0' || c > '9') return fail("code");
  }

  if (!text_of(navigation, "name", text)) return fail("name");
  intent.name = trim_unicode(text);
  if (intent.name.empty() || intent.name.size() > 160) return fail("name");

  if (!text_of(navigation, "market", intent.market) ||
      (intent.market != "sh" && intent.market != "sz" && intent.market != "bj")) {
    return fail("market");
  }

  const auto* price = field(navigation, "price");
  if (!price || !price->is_number() || !std::isfinite(price->get<double>()) || !(price->get<double>() > 0)) {
    return fail("price");
  }
  intent.price = price->get<double>();

  const auto* change = field(navigation, "changePercent");
  if (change && !change->is_null()) {
    if (!change->is_number() || !std::isfinite(change->get<double>())) return fail("changePercent");
    intent.change_percent = change->get<double>();
  }

  if (!text_of(navigation, "triggeredAt", intent.triggered_at) || intent.triggered_at.size() < 10 ||
      intent.triggered_at.size() > 64 || intent.triggered_at.find('T') == std::string::npos) {
    return fail("triggeredAt");
  }
  return intent;
}

std::string format_notification_id(long pid, std::int64_t unix_ms, std::uint64_t n) {
  return std::string(kAlertIdPrefix) + std::to_string(pid) + "-" + std::to_string(unix_ms < 0 ? 0 : unix_ms) + "-" +
         std::to_string(n);
}

std::string next_notification_id() {
  static NotificationCounter counter;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return format_notification_id(static_cast<long>(::getpid()), ms, counter.next());
}

bool is_actionable_notification_id(const std::string& id) { return id.rfind(kAlertIdPrefix, 0) == 0; }

}  // namespace notification
