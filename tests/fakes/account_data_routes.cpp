// The fake account service's per-user data: the cloud watchlist (optimistic
// concurrency on updated_at), the message centre (cursor pages, unread
// count, mark read) and the analytics collector.

#include <algorithm>

#include "fakes/account_fake.hpp"

namespace tavelund::fakes::account {
namespace {

// Writes an explicit null for an unset value, so the key is present in the reply either way.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Reply watchlist_reply(State& state, const CloudWatchlist& list, int status = 200) {
  Reply reply;
  reply.status = status;
  reply.body["codes"] = list.codes;
  reply.body["updated_at"] = optional_text(list.updated_at);
  reply.body["trace_id"] = state.trace_id();
  return reply;
}

// An empty list is valid, which lets a user clear the watchlist. Each item needs market and symbol
// as text, so a symbol sent as the number 600519 fails the whole list; further keys are let
// through and stored.
bool valid_items(const Json& codes) {
  if (!codes.is_array()) return false;
  return std::all_of(codes.begin(), codes.end(), [](const Json& item) {
    return item.is_object() && item.contains("market") && item["market"].is_string() && item.contains("symbol") &&
           item["symbol"].is_string();
  });
}

constexpr int kMessagePageMax = 100;

void install(Routes& routes) {
  // operator[] makes an empty list on a user's first read, with updated_at null, the value the
  // first PUT has to match.
  routes.add("GET", "/watchlist", Access::signed_in,
             [](Call& call) { return watchlist_reply(call.state, call.state.watchlists[call.user->id]); });

  routes.add("PUT", "/watchlist", Access::signed_in, [](Call& call) {
    if (!call.body.is_object() || !call.body.contains("codes") || !valid_items(call.body["codes"])) {
      return error_reply(call.state, 400, "WATCHLIST_INVALID", "自选列表格式错误");
    }
    auto& list = call.state.watchlists[call.user->id];
    // A body without updated_at counts as null, the claim that no saved list has been seen yet.
    const Json seen = call.body.contains("updated_at") ? call.body["updated_at"] : Json(nullptr);
    // A list never saved accepts only null; a saved one accepts only its exact stamp. If two
    // devices read the same stamp and both write, the first succeeds and the second gets 409.
    const bool current = list.updated_at ? (seen.is_string() && seen.get<std::string>() == *list.updated_at)
                                         : seen.is_null();
    // Nothing is stored on a conflict. The reply carries the cloud's codes and stamp, so the
    // client can merge and send again without another GET.
    if (!current) {
      Reply reply;
      reply.status = 409;
      reply.body["error"] = "WATCHLIST_CONFLICT";
      reply.body["message"] = "云端自选已在其他设备更新";
      reply.body["codes"] = list.codes;
      reply.body["updated_at"] = optional_text(list.updated_at);
      reply.body["trace_id"] = call.state.trace_id();
      return reply;
    }
    list.codes = call.body["codes"];
    // fresh_timestamp is strictly later each time, so two writes within one millisecond still get
    // different stamps and the older one stops matching.
    list.updated_at = call.state.fresh_timestamp();
    return watchlist_reply(call.state, list);
  });

  // Newest first; the cursor is the id of the last message of the page.
  routes.add("GET", "/messages", Access::signed_in, [](Call& call) {
    // A limit that does not parse leaves 30 in place, and others are clamped: 0 becomes 1, 500
    // becomes 100. A cursor that does not parse is refused instead.
    int limit = 30;
    try {
      if (const auto text = call.request.param("limit"); !text.empty()) limit = std::stoi(text);
    } catch (...) {
    }
    limit = std::clamp(limit, 1, kMessagePageMax);
    // Without a cursor every id lies below this bound, so the page starts at the newest message.
    std::int64_t before = INT64_MAX;
    try {
      if (const auto text = call.request.param("cursor"); !text.empty()) before = std::stoll(text);
    } catch (...) {
      return error_reply(call.state, 400, "MESSAGE_CURSOR_INVALID", "分页参数错误");
    }
    const auto& all = call.state.messages[call.user->id];
    Reply reply;
    reply.body["messages"] = Json::array();
    bool more = false;
    std::int64_t last = 0;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      // Counts on ids rising along the list. With ids 1 to 5 and a limit of 2, the first page
      // holds 5 and 4, and message 3 sets more, so the cursor is "4"; the next page skips 5 and 4
      // and starts at 3. A full page with nothing older ends with more false.
      if (it->id >= before) continue;
      if (static_cast<int>(reply.body["messages"].size()) == limit) {
        more = true;
        break;
      }
      reply.body["messages"].push_back(it->to_json());
      last = it->id;
    }
    reply.body["next_cursor"] = more ? Json(std::to_string(last)) : Json(nullptr);
    reply.body["has_more"] = more;
    reply.body["trace_id"] = call.state.trace_id();
    return reply;
  });

  routes.add("GET", "/messages/unread-count", Access::signed_in, [](Call& call) {
    const auto& all = call.state.messages[call.user->id];
    Reply reply;
    reply.body["unread_count"] = std::count_if(all.begin(), all.end(), [](const Message& m) { return !m.read_at; });
    reply.body["trace_id"] = call.state.trace_id();
    return reply;
  });

  routes.add("POST", "/messages/mark-read", Access::signed_in, [](Call& call) {
    if (!call.body.is_object() || !call.body.contains("ids") || !call.body["ids"].is_array()) {
      return error_reply(call.state, 400, "MESSAGE_IDS_INVALID", "消息编号格式错误");
    }
    // One stamp serves the whole request, so messages marked together share their read time. It is
    // returned even when none was marked.
    const auto read_at = call.state.fresh_timestamp();
    int marked = 0;
    for (auto& message : call.state.messages[call.user->id]) {
      for (const auto& id : call.body["ids"]) {
        // The read_at test keeps the first read time and counts a repeated id once: 7, 7 and 999
        // with only message 7 unread give marked 1. Ids that are not integers are passed over.
        if (id.is_number_integer() && id.get<std::int64_t>() == message.id && !message.read_at) {
          message.read_at = read_at;
          ++marked;
        }
      }
    }
    Reply reply;
    reply.body["marked"] = marked;
    reply.body["read_at"] = read_at;
    reply.body["trace_id"] = call.state.trace_id();
    return reply;
  });

  // Signed in or not; a sent token is not checked (events outlive sessions).
  routes.add("POST", "/analytics/collect", Access::open, [](Call& call) {
    if (!call.body.is_object() || !call.body.contains("events") || !call.body["events"].is_array()) {
      return error_reply(call.state, 400, "ANALYTICS_INVALID", "events must be a list");
    }
    // The body is kept whole, with any keys beside events, so tests can inspect what was sent;
    // accepted counts the events in this batch.
    call.state.analytics_batches.push_back(call.body);
    Reply reply;
    reply.body["accepted"] = call.body["events"].size();
    return reply;
  });
}

// Evaluated during static initialisation for its effect alone: it puts this module's install
// function among those run for each new account service.
const bool registered = register_account_routes("data", install);

}  // namespace
}  // namespace tavelund::fakes::account
