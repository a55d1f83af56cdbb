// The fake account service's price alerts and anomaly feed: each user's
// rules (create, list, change, delete, re-enable, the trigger report that
// confirms a hit once) and a feed of anomaly items paged newest first, plus
// control routes that let tests add rules and items. Where the service has
// a market of its own (the demo's), each read of the feed first takes that
// market's new moves of the user's watched stocks.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fakes/account_fake.hpp"

namespace tavelund::fakes::account {
namespace {

// Shared by the alert routes, the anomaly routes and the keeper through one slot of the State.
// Rules and anomaly items count their ids separately. List order carries meaning: the feed is read
// from the back to get the newest first, so new items must be appended.
struct AlertStore {
  std::map<std::string, std::vector<Json>> rules;      // by user id, in creation order
  std::map<std::string, std::vector<Json>> anomalies;  // by user id, oldest first
  // Remembers moves already turned into items, so that reading the feed again does not add them
  // twice.
  std::map<std::string, std::set<std::string>> market_moves_taken;  // by user id: the keys of the moves in the feed
  std::int64_t next_rule_id = 1;
  std::int64_t next_anomaly_id = 1;
};

// Both the default page size and its upper bound.
constexpr int kAnomalyPageMax = 100;

bool valid_condition(const Json& value) {
  return value.is_string() && (value.get<std::string>() == "above" || value.get<std::string>() == "below");
}

// Used for a rule's target and for the price of a trigger report; zero, negative and non-finite
// numbers are refused.
bool valid_target(const Json& value) {
  return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() > 0;
}

bool valid_note(const Json& value) { return value.is_null() || value.is_string(); }

// Takes an id and builds the rule but does not store it; the caller appends it. The input must
// have passed valid_rule_input, because code, condition and target_price are read without a check.
Json new_rule(State& state, AlertStore& store, const std::string& user_id, const Json& input) {
  // Read once, so created_at and updated_at of a new rule are equal.
  const auto now = state.fresh_timestamp();
  Json rule;
  rule["id"] = store.next_rule_id++;
  rule["user_id"] = user_id;
  rule["code"] = input["code"];
  rule["condition"] = input["condition"];
  rule["target_price"] = input["target_price"];
  // Lets the control route create a rule in another state; the page's own route removes the member
  // first.
  rule["status"] = input.value("status", std::string("enabled"));
  rule["triggered_at"] = nullptr;
  rule["triggered_price"] = nullptr;
  rule["note"] = input.contains("note") ? input["note"] : Json(nullptr);
  rule["created_at"] = now;
  rule["updated_at"] = now;
  return rule;
}

// Each contains() stands before the read of the same key, since a const Json must not be indexed
// with a key it lacks. A note may be left out or null.
bool valid_rule_input(const Json& body) {
  return body.is_object() && body.contains("code") && body["code"].is_string() &&
         !body["code"].get<std::string>().empty() && body.contains("condition") && valid_condition(body["condition"]) &&
         body.contains("target_price") && valid_target(body["target_price"]) &&
         (!body.contains("note") || valid_note(body["note"]));
}

// Compares ids as text, so a path that is not a number simply finds nothing: "7" matches rule 7,
// "07" does not. It searches the given user's list alone, so another user's rule is null here as
// well. The pointer leads into that list and holds only until the list changes.
Json* find_rule(AlertStore& store, const std::string& user_id, const std::string& id) {
  for (auto& rule : store.rules[user_id]) {
    if (std::to_string(rule["id"].get<std::int64_t>()) == id) return &rule;
  }
  return nullptr;
}

// Wraps one value under the given key and adds the trace id, the common shape of the successful
// alert replies.
Reply with(State& state, const char* key, Json value) {
  Reply reply;
  reply.body[key] = std::move(value);
  reply.body["trace_id"] = state.trace_id();
  return reply;
}

Reply not_found(State& state) { return error_reply(state, 404, "ALERTS_RULE_NOT_FOUND", "这条提醒已不存在"); }
Reply bad_request(State& state) { return error_reply(state, 400, "ALERTS_BAD_REQUEST", "提醒信息不正确"); }

// The user a control route acts for: {phone} (default the demo user).
User* control_user(Call& call) {
  const auto phone = call.body.is_object() ? call.body.value("phone", std::string(kDemoPhone)) : kDemoPhone;
  return call.state.user_by_phone(phone);
}

void install_alerts(Routes& routes) {
  routes.add("GET", "/alerts", Access::signed_in, [](Call& call) {
    auto& store = call.state.slot<AlertStore>();
    return with(call.state, "rules", Json(store.rules[call.user->id]));
  });

  routes.add("GET", "/alerts/enabled", Access::signed_in, [](Call& call) {
    auto& store = call.state.slot<AlertStore>();
    // Starts as an array so that a user without enabled rules gets [] and not null.
    Json enabled = Json::array();
    for (const auto& rule : store.rules[call.user->id]) {
      if (rule["status"] == "enabled") enabled.push_back(rule);
    }
    return with(call.state, "rules", std::move(enabled));
  });

  routes.add("POST", "/alerts", Access::signed_in, [](Call& call) {
    if (!valid_rule_input(call.body)) return bad_request(call.state);
    auto& store = call.state.slot<AlertStore>();
    Json input = call.body;
    // A rule made by the page starts enabled, whatever status the body carried.
    input.erase("status");
    auto rule = new_rule(call.state, store, call.user->id, input);
    // The list gets a copy; the local rule is then moved into the reply.
    store.rules[call.user->id].push_back(rule);
    return with(call.state, "rule", std::move(rule));
  });

  // PATCH /alerts/{id}: {status: enabled|disabled} or {target_price, condition, note}.
  routes.add_prefix("PATCH", "/alerts", Access::signed_in, [](Call& call) {
    auto& store = call.state.slot<AlertStore>();
    Json* rule = find_rule(store, call.user->id, call.tail);
    if (!rule) return not_found(call.state);
    const Json& patch = call.body;
    if (!patch.is_object()) return bad_request(call.state);
    // A status decides the kind of change: when it is present, other members of the body are
    // ignored.
    if (patch.contains("status")) {
      const auto& status = patch["status"];
      // "triggered" is refused here; a rule reaches that state through the trigger report.
      if (!status.is_string() || (status != "enabled" && status != "disabled")) return bad_request(call.state);
      (*rule)["status"] = status;
    } else {
      // An edit replaces price, condition and note together, so the first two are required and a
      // note left out becomes null. Everything is checked before the first write, so a refused
      // edit leaves the rule as it was.
      if (!patch.contains("target_price") || !valid_target(patch["target_price"]) || !patch.contains("condition") ||
          !valid_condition(patch["condition"]) || (patch.contains("note") && !valid_note(patch["note"]))) {
        return bad_request(call.state);
      }
      (*rule)["target_price"] = patch["target_price"];
      (*rule)["condition"] = patch["condition"];
      (*rule)["note"] = patch.contains("note") ? patch["note"] : Json(nullptr);
    }
    (*rule)["updated_at"] = call.state.fresh_timestamp();
    return with(call.state, "rule", *rule);
  });

  routes.add_prefix("DELETE", "/alerts", Access::signed_in, [](Call& call) {
    auto& store = call.state.slot<AlertStore>();
    auto& list = store.rules[call.user->id];
    auto it = std::find_if(list.begin(), list.end(), [&](const Json& rule) {
      return std::to_string(rule["id"].get<std::int64_t>()) == call.tail;
    });
    // Deleting the same rule a second time therefore answers 404.
    if (it == list.end()) return not_found(call.state);
    list.erase(it);
    return with(call.state, "deleted", true);
  });

  // POST /alerts/{id}/re-enable and POST /alerts/{id}/trigger {price, triggered_at}.
  routes.add_prefix("POST", "/alerts", Access::signed_in, [](Call& call) {
    auto& store = call.state.slot<AlertStore>();
    // The tail "7/trigger" splits into id "7" and action "trigger"; a tail without a slash names
    // no action and answers 404.
    const auto slash = call.tail.find('/');
    if (slash == std::string::npos) return not_found(call.state);
    const std::string id = call.tail.substr(0, slash);
    const std::string action = call.tail.substr(slash + 1);
    Json* rule = find_rule(store, call.user->id, id);
    if (!rule) return not_found(call.state);
    // Clears the recorded hit along with the status, so the next trigger report is accepted as a
    // new one.
    if (action == "re-enable") {
      (*rule)["status"] = "enabled";
      (*rule)["triggered_at"] = nullptr;
      (*rule)["triggered_price"] = nullptr;
      (*rule)["updated_at"] = call.state.fresh_timestamp();
      return with(call.state, "rule", *rule);
    }
    if (action == "trigger") {
      const Json& body = call.body;
      if (!body.is_object() || !body.contains("price") || !valid_target(body["price"]) ||
          !body.contains("triggered_at") || !body["triggered_at"].is_string()) {
        return bad_request(call.state);
      }
      // Confirms a hit once: a rule already triggered (elsewhere) is not moved.
      int affected = 0;
      // The first report sets time and price and answers affected 1. A repeat still succeeds but
      // answers 0 and keeps the first values, so the caller can tell whether its report was the
      // one that counted.
      if ((*rule)["status"] == "enabled") {
        (*rule)["status"] = "triggered";
        (*rule)["triggered_at"] = body["triggered_at"];
        (*rule)["triggered_price"] = body["price"];
        (*rule)["updated_at"] = call.state.fresh_timestamp();
        affected = 1;
      }
      return with(call.state, "affected", affected);
    }
    // An unknown action gets the same answer as an unknown rule.
    return not_found(call.state);
  });

  routes.add_control("POST", "/alerts", [](Call& call) {
    User* user = control_user(call);
    if (!user) return error_reply(call.state, 404, "AUTH_PHONE_NOT_FOUND", "no such user");
    if (!valid_rule_input(call.body)) return bad_request(call.state);
    auto& store = call.state.slot<AlertStore>();
    // The body goes in whole, status included, so a test can place a rule that is already disabled
    // or triggered.
    auto rule = new_rule(call.state, store, user->id, call.body);
    store.rules[user->id].push_back(rule);
    return with(call.state, "rule", std::move(rule));
  });

  routes.add_control("GET", "/alerts", [](Call& call) {
    const auto phone = call.request.param("phone");
    User* user = call.state.user_by_phone(phone.empty() ? std::string(kDemoPhone) : phone);
    if (!user) return error_reply(call.state, 404, "AUTH_PHONE_NOT_FOUND", "no such user");
    return with(call.state, "rules", Json(call.state.slot<AlertStore>().rules[user->id]));
  });
}

// Works in whole seconds, so the milliseconds are a fixed ".000": 0 gives
// "1970-01-01T00:00:00.000Z".
std::string iso_of_seconds(std::int64_t seconds) {
  const auto at = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

// The market's moves of the user's watched stocks that are not in the feed yet, as unread items.
void take_market_moves(State& state, AlertStore& store, const User& user) {
  // The market is an optional callback; without one the feed holds only what the control route
  // adds.
  if (!state.market_anomalies) return;
  // find() avoids creating an empty watchlist for a user who has none.
  const auto watched = state.watchlists.find(user.id);
  if (watched == state.watchlists.end()) return;
  auto& taken = store.market_moves_taken[user.id];
  // In the order they happened, so the newest id is the latest move.
  auto moves = state.market_anomalies(watched->second.codes);
  // Ids are given out in this order and the feed pages by id, so moves at seconds 200 and 100 must
  // get the larger and the smaller id. The stable sort keeps moves of the same second in the order
  // the market gave them.
  std::stable_sort(moves.begin(), moves.end(),
                   [](const Json& a, const Json& b) { return a["at"].get<std::int64_t>() < b["at"].get<std::int64_t>(); });
  for (const auto& move : moves) {
    // insert tests and records the key in one step, and a move already taken uses up no id.
    if (!taken.insert(move["key"].get<std::string>()).second) continue;
    Json item;
    item["id"] = store.next_anomaly_id++;
    item["type"] = move["type"];
    item["code"] = move["code"];
    item["summary"] = move["summary"];
    item["created_at"] = iso_of_seconds(move["at"].get<std::int64_t>());
    item["unread"] = true;
    item["read_at"] = nullptr;
    store.anomalies[user.id].push_back(std::move(item));
  }
}

void install_anomalies(Routes& routes) {
  // Newest first; the cursor is the id of the last item of the page.
  routes.add("GET", "/anomaly/alerts", Access::signed_in, [](Call& call) {
    int limit = kAnomalyPageMax;
    int days = 30;
    // Stands for no cursor: ids stay below it, so the first page starts at the newest item.
    std::int64_t before = INT64_MAX;
    // stoi and stoll throw on text that is not a number and on values out of range; either becomes
    // a 400.
    try {
      if (const auto text = call.request.param("limit"); !text.empty()) limit = std::stoi(text);
      if (const auto text = call.request.param("days"); !text.empty()) days = std::stoi(text);
      if (const auto text = call.request.param("before"); !text.empty()) before = std::stoll(text);
    } catch (...) {
      return error_reply(call.state, 400, "ANOMALY_BAD_QUERY", "查询参数错误");
    }
    limit = std::clamp(limit, 1, kAnomalyPageMax);
    auto& store = call.state.slot<AlertStore>();
    // Runs before the list is read, so this page already shows the new moves.
    take_market_moves(call.state, store, *call.user);
    const auto& all = store.anomalies[call.user->id];
    Reply reply;
    reply.body["alerts"] = Json::array();
    bool more = false;
    std::int64_t last = 0;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if ((*it)["id"].get<std::int64_t>() >= before) continue;
      // Tested before adding, so more is set only when a further item really exists. With ids 1 to
      // 5 and a limit of 2 the page holds 5 and 4, item 3 sets more, and next_before is 4; asking
      // with before=4 then gives 3 and 2.
      if (static_cast<int>(reply.body["alerts"].size()) == limit) {
        more = true;
        break;
      }
      reply.body["alerts"].push_back(*it);
      last = (*it)["id"].get<std::int64_t>();
    }
    reply.body["has_more"] = more;
    // Null on the last page, which tells the reader to stop.
    reply.body["next_before"] = more ? Json(last) : Json(nullptr);
    // Widened before multiplying: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
    const std::int64_t since_ms = call.state.clock_ms() - static_cast<std::int64_t>(days) * 86400000;
    const std::time_t since_s = static_cast<std::time_t>(since_ms / 1000);
    std::tm day{};
    gmtime_r(&since_s, &day);
    char since[16];
    std::strftime(since, sizeof since, "%Y-%m-%d", &day);
    reply.body["since_day"] = since;
    reply.body["trace_id"] = call.state.trace_id();
    return reply;
  });

  routes.add("POST", "/anomaly/mark-read", Access::signed_in, [](Call& call) {
    if (!call.body.is_object() || !call.body.contains("ids") || !call.body["ids"].is_array()) {
      return error_reply(call.state, 400, "ANOMALY_IDS_INVALID", "异动编号格式错误");
    }
    // Read once, so all items marked by one request share the same time.
    const auto read_at = call.state.fresh_timestamp();
    int marked = 0;
    for (auto& item : call.state.slot<AlertStore>().anomalies[call.user->id]) {
      for (const auto& id : call.body["ids"]) {
        // An item already read keeps its first read_at and is not counted, so an id listed twice
        // counts once. Ids that are unknown or not integers are passed over.
        if (id.is_number_integer() && id == item["id"] && item["unread"] == true) {
          item["unread"] = false;
          item["read_at"] = read_at;
          ++marked;
        }
      }
    }
    return with(call.state, "marked", marked);
  });

  // A new unread item for the user: {phone?, code, summary, type?}.
  routes.add_control("POST", "/anomaly", [](Call& call) {
    User* user = control_user(call);
    if (!user) return error_reply(call.state, 404, "AUTH_PHONE_NOT_FOUND", "no such user");
    if (!call.body.is_object() || !call.body.contains("code") || !call.body["code"].is_string() ||
        !call.body.contains("summary") || !call.body["summary"].is_string()) {
      return error_reply(call.state, 400, "ANOMALY_BAD_ITEM", "needs code and summary");
    }
    auto& store = call.state.slot<AlertStore>();
    Json item;
    item["id"] = store.next_anomaly_id++;
    // A kind the page has a label for.
    item["type"] = call.body.value("type", std::string("fund_inflow"));
    item["code"] = call.body["code"];
    item["summary"] = call.body["summary"];
    item["created_at"] = call.state.fresh_timestamp();
    item["unread"] = true;
    item["read_at"] = nullptr;
    // The feed gets a copy, because the item is moved into the reply on the next line.
    store.anomalies[user->id].push_back(item);
    return with(call.state, "alert", std::move(item));
  });
}

void install(Routes& routes) {
  install_alerts(routes);
  install_anomalies(routes);
  routes.keep(
      "alerts",
      [](State& state) {
        const auto& store = state.slot<AlertStore>();
        // Both id counters and the taken keys are kept with the lists. Without them a restart
        // would repeat ids or bring old market moves into the feed again.
        return Json{{"rules", store.rules},
                    {"anomalies", store.anomalies},
                    {"next_rule_id", store.next_rule_id},
                    {"next_anomaly_id", store.next_anomaly_id},
                    {"market_moves_taken", store.market_moves_taken}};
      },
      [](State& state, const Json& kept) {
        // at() throws when a required key is absent; market_moves_taken alone has a default, an
        // empty set of moves.
        auto& store = state.slot<AlertStore>();
        store.rules = kept_item_lists(kept.at("rules"), "alert rule",
                                      {"id", "code", "condition", "target_price", "status", "triggered_at",
                                       "triggered_price", "note", "created_at", "updated_at"});
        store.anomalies = kept_item_lists(kept.at("anomalies"), "anomaly item",
                                          {"id", "type", "code", "summary", "created_at", "unread", "read_at"});
        store.next_rule_id = kept.at("next_rule_id").get<std::int64_t>();
        store.next_anomaly_id = kept.at("next_anomaly_id").get<std::int64_t>();
        // Absent from what a demo kept before its market made moves of its own.
        store.market_moves_taken =
            kept.value("market_moves_taken", Json::object()).get<std::map<std::string, std::set<std::string>>>();
      });
}

// As a namespace-level constant it registers both groups of routes and their keeper when it is
// initialised.
const bool registered = register_account_routes("alerts", install);

}  // namespace
}  // namespace tavelund::fakes::account
