// The fake account service's AI assistant: each user's conversation, the
// chat answered as chunked server-sent events (CRLF line ends, one event per
// chunk, a pause between deltas so a window can watch the answer grow), the
// day's quota, the disclaimer acknowledgement, briefings, alert facts and the
// watchlist snapshot. Control routes let tests add briefings, set the quota,
// break the next answers' streams and read what the page uploaded.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "fakes/account_fake.hpp"

namespace tavelund::fakes::account {
namespace {

// Lives in one slot of the State, so the page's routes, the control routes and the save and load
// pair all work on the same object through slot<AiStore>(). The per-user lists, counts and flags
// are reached with operator[], so a user who has done nothing yet reads as an empty conversation,
// a zero count or a false flag.
struct AiStore {
  std::map<std::string, std::vector<Json>> messages;  // by user id, oldest first
  // Goes up once a chat passes its checks, before anything is streamed, so an answer that breaks
  // off counts too.
  std::map<std::string, int> used;                      // answers given today, by user id
  std::map<std::string, bool> acknowledged;
  std::map<std::string, std::vector<Json>> briefings;  // by user id
  std::map<std::string, Json> snapshots;                // by user id: the last PUT body
  std::set<std::string> fact_keys;                      // user id + rule ids + trigger times already explained
  // One sequence for the messages of all users, questions and answers alike. Ids therefore grow in
  // order of creation, which the history's "before" cursor relies on.
  std::int64_t next_id = 1;
  int limit = 20;
  // Shared by all users and taken down by one per accepted chat; a chat refused with 400 or 402
  // does not use it up.
  int break_next = 0;  // answers whose stream ends without its completion
  // At zero the stream skips its wait altogether.
  int delta_delay_ms = 60;
  // An answer's stream stalls (as a connection can) once what it sent ends
  // with this text, until the reader goes or two minutes pass.
  std::string hold_after;
};

// Used both for the document's missingValueText and for the value of a missing evidence item, so
// the two texts are the same.
constexpr const char* kMissing = "未取到，以中报为准";

// Takes the time from the State, in UTC. save_ai writes this day beside the counts and load_ai
// compares it, so both must use the same form. Ten characters and the terminator fit the buffer.
std::string utc_day(State& state) {
  const std::time_t secs = static_cast<std::time_t>(state.now_seconds());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// Takes a new id on each call but stores nothing: the caller decides whether the message joins a
// conversation. chat relies on this for a broken answer, which gets an id but never enters the
// history.
Json service_message(AiStore& store, State& state, const std::string& role, std::string content,
                     const std::string& status = "done") {
  Json message;
  message["id"] = store.next_id++;
  message["role"] = role;
  message["content"] = std::move(content);
  message["status"] = status;
  message["created_at"] = state.fresh_timestamp();
  return message;
}

// Splits UTF-8 text into pieces of about `size` code points.
std::vector<std::string> pieces(const std::string& text, std::size_t size) {
  // A piece is closed only when the next character begins, so the bytes of one character stay
  // together. With size 3, "今天大盘" (12 bytes) closes "今天大" at byte 9, and "盘" is pushed after the
  // loop. Joined again, the pieces give the text unchanged; empty text gives no pieces.
  std::vector<std::string> out;
  std::string current;
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // UTF-8 continuation bytes have the form 10xxxxxx. 0xE4 & 0xC0 is 0xC0, so it leads a
    // character; 0xBB & 0xC0 is 0x80, so it continues one.
    const bool lead = (byte & 0xC0) != 0x80;
    if (lead && points == size) {
      out.push_back(std::move(current));
      // A moved-from string has no promised content, so it is emptied before the next piece grows
      // in it.
      current.clear();
      points = 0;
    }
    current += text[i];
    if (lead) ++points;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Only the code, market, name and data date come from the caller. The figures follow from an
// item's position, so the same question gives the same document, and the last layer is partial
// with one missing value, so a reader meets both cases in every document.
Json deep_analysis_document(const std::string& code, const std::string& market, const std::string& name,
                            const std::string& data_date) {
  // evidence is the number of items to generate for the layer, not a score.
  struct Layer {
    const char* id;
    const char* title;
    int evidence;
  };
  // The sequence matters: a layer's "order" is its position here counted from 1, and the eighth is
  // the partial one.
  static const Layer kLayers[] = {
      {"circle_of_competence", "能力圈", 3},          {"moat_roic", "护城河 / ROIC", 4},
      {"earnings_quality", "盈利质量 / 杜邦 / 净现比", 6}, {"growth_reinvestment", "成长 / 再投资", 4},
      {"capital_allocation", "资本配置", 4},          {"valuation_cycle", "估值 / 周期正常化", 4},
      {"expectations_gap", "预期差", 4},              {"bear_case_close", "Bear case / 三问收口", 4},
  };
  Json doc;
  doc["kind"] = "deep_analysis";
  doc["schemaVersion"] = 1;
  doc["missingValueText"] = kMissing;
  doc["stock"] = {{"code", code}, {"market", market}, {"name", name}};
  doc["dataDate"] = data_date;
  doc["reportBasis"] = "近 12 期定期报告（演示数据）";
  doc["degraded"] = false;
  doc["isStale"] = false;
  doc["layers"] = Json::array();
  int order = 1;
  for (const auto& shape : kLayers) {
    Json layer;
    layer["id"] = shape.id;
    layer["order"] = order;
    layer["title"] = shape.title;
    // With eight shapes this picks bear_case_close. Adding or moving a row changes which layer is
    // partial.
    const bool partial = order == 8;
    layer["status"] = partial ? "partial" : "available";
    layer["focus"] = std::string(shape.title) + "：看数据是否支撑长期判断。";
    layer["evidence"] = Json::array();
    for (int i = 0; i < shape.evidence; ++i) {
      Json item;
      const bool missing = partial && i == 0;
      item["label"] = "指标 " + std::to_string(i + 1);
      // The shown text and rawValue are built from the same index and must agree: i = 3 gives
      // "13.5%" here and 13.5 below.
      item["value"] = missing ? kMissing : std::to_string(10 + i) + ".5%";
      // Both branches are wrapped in Json because a conditional needs one common type; a missing
      // item carries real nulls beside its placeholder text.
      item["rawValue"] = missing ? Json(nullptr) : Json(10.5 + i);
      item["period"] = missing ? Json(nullptr) : Json("2025");
      item["dataDate"] = missing ? Json(nullptr) : Json("2026-03-30");
      item["source"] = missing ? Json(nullptr) : Json("年报");
      item["unit"] = missing ? "text" : "percent";
      item["missing"] = missing;
      layer["evidence"].push_back(std::move(item));
    }
    layer["questions"] = {"这一层最关键的假设是什么？", "哪项数据会推翻它？", "与同行相比如何？"};
    doc["layers"].push_back(std::move(layer));
    ++order;
  }
  // The outer list is made an array explicitly, while the inner list of name and value pairs
  // becomes an object.
  doc["sources"] = Json::array({{{"name", "演示 · 定期报告"}, {"url", "https://reports.tavelund.test/" + code}, {"dataDate", "2026-03-30"}}});
  doc["warnings"] = Json::array();
  return doc;
}

// Declared ahead because question_stock falls back on it.
Json deep_financials(const Json& body);

// The stock a question is about, from its stock member or its market data.
Json question_stock(const Json& body) {
  // An explicit stock wins over the market data. The fallback hands back the whole bundle, which
  // serves as a stock because answer_for reads just its code, name and market. Without either the
  // result is null.
  if (body.contains("stock") && body["stock"].is_object()) return body["stock"];
  return deep_financials(body);
}

// The deep-financials bundle the page sent along, if any.
Json deep_financials(const Json& body) {
  if (body.contains("market_data") && body["market_data"].is_array()) {
    // The first matching entry wins; entries that are not objects are passed over.
    for (const auto& item : body["market_data"]) {
      if (item.is_object() && item.value("kind", "") == "deepFinancials") return item;
    }
  }
  // A null Json rather than an error: callers test is_object() before reading members.
  return nullptr;
}

// Gives either a serialised JSON document or Markdown text. chat tells them apart by the leading
// "{", so the plain text must not begin with one. The message must already be known to be a
// string.
std::string answer_for(const Json& body) {
  const auto question = body["message"].get<std::string>();
  const Json stock = question_stock(body);
  // Both conditions are needed: a deep analysis question without a known stock gets the plain
  // answer.
  if (question.find("深度分析") != std::string::npos && stock.is_object()) {
    // The bundle knows the name of a stock the question gave by its code only.
    const Json bundle = deep_financials(body);
    const auto code = stock.value("code", "");
    auto name = stock.value("name", "");
    // The bundle's name is taken only when the stock's own name is empty or just repeats the code.
    // A stock with code and name "600519" and a bundle named "贵州茅台" ends up as "贵州茅台"; a stock
    // with a real name keeps it.
    if ((name.empty() || name == code) && bundle.is_object() && bundle.value("name", "") != "") name = bundle["name"];
    std::string date = "2025-12-31";
    if (bundle.is_object() && bundle.contains("dataDate") && bundle["dataDate"].is_string()) date = bundle["dataDate"];
    return deep_analysis_document(code, stock.value("market", ""), name, date).dump();
  }
  std::string text = "这是演示服务的回答。\n\n**要点**\n- 你问的是：" + question + "\n- 以上仅为公开信息整理";
  if (body.contains("market_data") && body["market_data"].is_array() && !body["market_data"].empty()) {
    text += "\n- 附带了 " + std::to_string(body["market_data"].size()) + " 份行情数据";
  }
  return text + "\n<SOURCES>\n- [演示资讯](https://news.tavelund.test/today)";
}

// A blank line is what ends a server-sent event. With complete false only one CRLF follows, so a
// reader that keeps to the format never delivers the event. dump() escapes line breaks inside
// strings, so one "data: " line holds the whole value.
std::string event(const Json& value, bool complete = true) {
  return "data: " + value.dump() + (complete ? "\r\n\r\n" : "\r\n");
}

// A missing body, a missing phone and an empty phone all mean the demo user. The result can be
// null, so callers check it before use.
User* control_user(Call& call) {
  const auto phone = call.body.is_object() ? call.body.value("phone", std::string(kDemoPhone)) : kDemoPhone;
  return call.state.user_by_phone(phone.empty() ? kDemoPhone : phone);
}

// Checks run before any change, so a refused question costs no quota and leaves no message. The
// whole answer is made and recorded up front; the stream that follows only plays it back in
// pieces.
Reply chat(Call& call) {
  auto& store = call.state.slot<AiStore>();
  const auto& body = call.body;
  if (!body.is_object() || !body.contains("message") || !body["message"].is_string() ||
      body["message"].get<std::string>().empty()) {
    return error_reply(call.state, 400, "AI_BAD_REQUEST", "问题不能为空");
  }
  const auto& user_id = call.user->id;
  // With a limit of 1 the first question sees 0 and passes, and the second sees 1 and is refused.
  if (store.used[user_id] >= store.limit) {
    return error_reply(call.state, 402, "AI_QUOTA_EXCEEDED", "今日 AI 次数已用完");
  }
  ++store.used[user_id];
  auto& history = store.messages[user_id];
  history.push_back(service_message(store, call.state, "user", body["message"].get<std::string>()));
  const auto content = answer_for(body);
  // The break is settled here, not in the stream, because it also decides whether the answer is
  // stored. After a broken answer the conversation ends with the user's question.
  const bool broken = store.break_next > 0;
  if (broken) --store.break_next;
  // Made even for a broken answer, since the unfinished completion event still carries its id and
  // content.
  auto answer = service_message(store, call.state, "assistant", content);
  if (!broken) history.push_back(answer);

  const auto wait = call.request.wait;
  const auto delay = std::chrono::milliseconds(store.delta_delay_ms);
  // A structured document goes out in pieces of 400 code points instead of 3, or the pauses would
  // add up: 1200 code points make 3 deltas, where pieces of 3 would make 400 and, at 60 ms each,
  // take 24 seconds.
  const auto parts = pieces(content, content.starts_with("{") ? 400 : 3);
  Reply reply;
  // Exactly "text/event-stream": the server library compresses (and so holds
  // back) any other text type, a charset parameter included.
  reply.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  // Everything is captured by value, so the stream needs neither the call nor the store once chat
  // has returned, and a later change of the pause or the hold text affects later answers only.
  reply.stream = [wait, delay, parts, answer, broken,
                  hold = store.hold_after](const std::function<bool(std::string_view)>& write) {
    // A false from write or wait ends the stream at once, here and below. This opening comment
    // goes out before the first pause.
    if (!write(": stream open\r\n\r\n")) return;
    std::string sent;
    for (const auto& part : parts) {
      if (delay.count() > 0 && !wait(delay)) return;
      if (!write(event(Json{{"delta", part}}))) return;
      sent += part;
      // Compared with all the text sent so far, so the hold text may span several pieces, but it
      // must end where a piece ends. If "hello" goes out as "hel" and "lo", the text "hel" stalls
      // the stream and "he" does not.
      if (!hold.empty() && sent.ends_with(hold)) {
        // A comment now and then (readers skip it) tells when the reader has gone.
        for (int probe = 0; probe < 240; ++probe) {
          // 240 probes of 500 ms make the two minutes; after them the remaining pieces follow as
          // usual.
          if (!wait(std::chrono::milliseconds(500)) || !write(": stalled\r\n\r\n")) return;
        }
      }
    }
    // Repeats the full content and gives the stored id, so a reader can check what it gathered and
    // match the answer with the history.
    Json done{{"done", true}, {"id", answer["id"]}, {"status", "done"}, {"content", answer["content"]}};
    // A broken stream loses its last blank line: the completion never arrives whole.
    write(event(done, !broken));
  };
  return reply;
}

// Checks presence before type and type before value, so a malformed item is refused without an
// exception. Prices must be above zero. change_percent is optional and not checked here;
// alert_facts writes null when it is absent.
bool valid_fact_item(const Json& item) {
  if (!item.is_object()) return false;
  for (const char* key : {"code", "name", "market", "condition", "created_at", "triggered_at"}) {
    if (!item.contains(key) || !item[key].is_string()) return false;
  }
  for (const char* key : {"target_price", "actual_price"}) {
    if (!item.contains(key) || !item[key].is_number() || !(item[key].get<double>() > 0)) return false;
  }
  return item.contains("rule_id") && (item["rule_id"].is_string() || item["rule_id"].is_number());
}

std::string hex_key(const std::string& text) {
  // A stable 64-hex-digit key (FNV-1a spread over four lanes).
  std::string out;
  // Four lanes of 16 digits make the 64. Each lane starts from a different value, so the same text
  // gives four different parts; lane 0 starts from the plain constant.
  for (std::uint64_t lane = 0; lane < 4; ++lane) {
    std::uint64_t hash = 1469598103934665603ULL ^ (lane * 0x9E3779B97F4A7C15ULL);
    // unsigned char keeps bytes above 0x7F from being sign-extended. The multiplication wraps
    // modulo 2^64, which is defined for unsigned types.
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    char piece[17];
    // Zero padding keeps each lane at 16 digits even for a small hash, so the length stays fixed.
    std::snprintf(piece, sizeof piece, "%016llx", static_cast<unsigned long long>(hash));
    out += piece;
  }
  return out;
}

// The batch is accepted or refused as a whole, and it is validated before its key is recorded, so
// an invalid batch can be corrected and sent again. It does not touch the chat quota.
Reply alert_facts(Call& call) {
  auto& store = call.state.slot<AiStore>();
  const auto& body = call.body;
  if (!body.is_object() || !body.contains("items") || !body["items"].is_array() || body["items"].empty() ||
      !std::all_of(body["items"].begin(), body["items"].end(), valid_fact_item)) {
    return error_reply(call.state, 400, "AI_FACT_INVALID", "价格提醒事实无法核验");
  }
  std::string key = call.user->id;
  // The key covers the user and the whole batch in the order given: user "u1" with rule 7 gives
  // "u1|7@2026-05-06T02:15:00Z". dump() keeps the quotes of a text id, so "7" and 7 make different
  // keys.
  for (const auto& item : body["items"]) key += "|" + item["rule_id"].dump() + "@" + item["triggered_at"].get<std::string>();
  // insert both tests and records the key, so a repeat is seen without a separate lookup.
  if (!store.fact_keys.insert(key).second) {
    return error_reply(call.state, 409, "AI_FACT_DUPLICATE", "这条价格提醒已解读过");
  }
  Json doc;
  doc["kind"] = "price_alert_fact";
  doc["version"] = 1;
  doc["eventKey"] = hex_key(key);
  doc["occurredAt"] = call.state.fresh_timestamp();
  doc["items"] = Json::array();
  for (const auto& item : body["items"]) {
    // ruleId is text in either case: the number 7 becomes "7", and a text id is read with get
    // because dump() would add quotes.
    doc["items"].push_back({{"ruleId", item["rule_id"].is_string() ? item["rule_id"].get<std::string>() : item["rule_id"].dump()},
                            {"code", item["code"]},
                            {"name", item["name"]},
                            {"market", item["market"]},
                            {"condition", item["condition"]},
                            {"targetPrice", item["target_price"]},
                            {"actualPrice", item["actual_price"]},
                            {"changePercent", item.contains("change_percent") ? item["change_percent"] : Json(nullptr)},
                            {"createdAt", item["created_at"]},
                            {"triggeredAt", item["triggered_at"]}});
  }
  // The document travels as JSON text inside the message's content, as a deep analysis answer
  // does.
  auto message = service_message(store, call.state, "assistant", doc.dump());
  store.messages[call.user->id].push_back(message);
  Reply reply;
  reply.body["message"] = message;
  return reply;
}

void install(Routes& routes) {
  routes.add("POST", "/ai/chat", Access::signed_in, chat);

  routes.add("GET", "/ai/history", Access::signed_in, [](Call& call) {
    auto& store = call.state.slot<AiStore>();
    const auto& all = store.messages[call.user->id];
    const auto limit_text = call.request.param("limit");
    // 20 when absent, otherwise held to 1 to 100: 0 becomes 1 and 500 becomes 100.
    const std::size_t limit = limit_text.empty() ? 20 : std::clamp(std::stoi(limit_text), 1, 100);
    const auto before_text = call.request.param("before");
    std::vector<Json> older;
    for (const auto& message : all) {
      // Strictly below the cursor, so the message named by "before" is not sent twice.
      if (before_text.empty() || message["id"].get<std::int64_t>() < std::stoll(before_text)) older.push_back(message);
    }
    // Keeps the newest messages but leaves them oldest first. With 5 candidates and a limit of 2,
    // start is 3, the last two go out and has_more is true.
    const std::size_t start = older.size() > limit ? older.size() - limit : 0;
    Reply reply;
    reply.body["messages"] = Json(std::vector<Json>(older.begin() + static_cast<std::ptrdiff_t>(start), older.end()));
    reply.body["has_more"] = start > 0;
    return reply;
  });

  routes.add("GET", "/ai/quota", Access::signed_in, [](Call& call) {
    auto& store = call.state.slot<AiStore>();
    Reply reply;
    reply.body["used"] = store.used[call.user->id];
    reply.body["limit"] = store.limit;
    return reply;
  });

  routes.add("POST", "/ai/ack-disclaimer", Access::signed_in, [](Call& call) {
    call.state.slot<AiStore>().acknowledged[call.user->id] = true;
    Reply reply;
    reply.body["acknowledged"] = true;
    return reply;
  });

  routes.add("GET", "/ai/briefings", Access::signed_in, [](Call& call) {
    auto& store = call.state.slot<AiStore>();
    const auto day = call.request.param("day");
    Reply reply;
    reply.body["briefings"] = Json::array();
    for (const auto& briefing : store.briefings[call.user->id]) {
      if (briefing["day"] == day) reply.body["briefings"].push_back(briefing);
    }
    return reply;
  });

  routes.add("POST", "/ai/briefings/mark-read", Access::signed_in, [](Call& call) {
    auto& store = call.state.slot<AiStore>();
    if (!call.body.is_object()) return error_reply(call.state, 400, "AI_BAD_REQUEST", "缺少速览");
    // Changes every briefing with this day and slot. No match is still a success, so the request
    // can be repeated.
    for (auto& briefing : store.briefings[call.user->id]) {
      if (briefing["day"] == call.body.value("day", "") && briefing["slot"] == call.body.value("slot", "")) {
        briefing["unread"] = false;
      }
    }
    return Reply{};
  });

  routes.add("POST", "/ai/alert-facts", Access::signed_in, alert_facts);

  routes.add("PUT", "/ai/watchlist-snapshot", Access::signed_in, [](Call& call) {
    const auto& body = call.body;
    if (!body.is_object() || !body.contains("codes") || !body["codes"].is_array() || body["codes"].size() > 50) {
      return error_reply(call.state, 400, "AI_BAD_REQUEST", "自选快照格式不正确");
    }
    // The body replaces the earlier snapshot as a whole; nothing is merged.
    call.state.slot<AiStore>().snapshots[call.user->id] = body;
    return Reply{};
  });

  // ---- control routes ----
  // {phone?, day, slot, title?, content?, points?, sources?, unread?}
  routes.add_control("POST", "/ai/briefings", [](Call& call) {
    User* user = control_user(call);
    if (!user || !call.body.is_object() || !call.body.contains("day") || !call.body.contains("slot")) {
      return error_reply(call.state, 400, "BAD_BRIEFING", "needs a user, a day and a slot");
    }
    Json briefing;
    briefing["day"] = call.body["day"];
    briefing["slot"] = call.body["slot"];
    briefing["title"] = call.body.value("title", std::string("演示速览"));
    briefing["content"] = call.body.value("content", std::string("市场平稳运行。"));
    briefing["points"] = call.body.contains("points") ? call.body["points"] : Json::array({"指数震荡", "成交缩量"});
    briefing["sources"] = call.body.contains("sources") ? call.body["sources"] : Json::array();
    briefing["unread"] = call.body.value("unread", true);
    // Appended without a look for the same day and slot, so a test can add several to one slot.
    call.state.slot<AiStore>().briefings[user->id].push_back(std::move(briefing));
    return Reply{};
  });
  // {limit?, used?, phone?, break_next?, delta_delay_ms?, hold_after?}
  routes.add_control("POST", "/ai", [](Call& call) {
    auto& store = call.state.slot<AiStore>();
    if (!call.body.is_object()) return error_reply(call.state, 400, "BAD_AI", "needs an object");
    // Each setting falls back on its present value, so a request changes only what it names:
    // {"limit": 1} leaves the pause and the pending breaks alone.
    store.limit = call.body.value("limit", store.limit);
    store.break_next = call.body.value("break_next", store.break_next);
    store.delta_delay_ms = call.body.value("delta_delay_ms", store.delta_delay_ms);
    store.hold_after = call.body.value("hold_after", store.hold_after);
    if (call.body.contains("used")) {
      if (User* user = control_user(call)) store.used[user->id] = call.body["used"].get<int>();
    }
    return Reply{};
  });
  // {phone?, role?, content, status?}: a message already in the user's conversation.
  routes.add_control("POST", "/ai/messages", [](Call& call) {
    User* user = control_user(call);
    if (!user || !call.body.is_object() || !call.body.contains("content") || !call.body["content"].is_string()) {
      return error_reply(call.state, 400, "BAD_MESSAGE", "needs a user and a content text");
    }
    auto& store = call.state.slot<AiStore>();
    // Takes its id from the same sequence as chat messages, so it sorts after what is already
    // there, and it leaves the quota count as it was.
    auto message = service_message(store, call.state, call.body.value("role", std::string("assistant")),
                                   call.body["content"].get<std::string>(), call.body.value("status", std::string("done")));
    store.messages[user->id].push_back(message);
    Reply reply;
    reply.body["message"] = message;
    return reply;
  });
  // ?phone= : {acknowledged, used, snapshot, messages}
  routes.add_control("GET", "/ai", [](Call& call) {
    auto phone = call.request.param("phone");
    const User* user = call.state.user_by_phone(phone.empty() ? kDemoPhone : phone);
    if (!user) return error_reply(call.state, 404, "AUTH_PHONE_NOT_FOUND", "no such user");
    auto& store = call.state.slot<AiStore>();
    Reply reply;
    reply.body["acknowledged"] = store.acknowledged[user->id];
    reply.body["used"] = store.used[user->id];
    // contains() comes first so that looking does not create an empty snapshot; a user without one
    // reads as null.
    reply.body["snapshot"] = store.snapshots.contains(user->id) ? store.snapshots[user->id] : Json(nullptr);
    reply.body["messages"] = Json(store.messages[user->id]);
    return reply;
  });
}

// The conversations, briefings, snapshots and explained facts; the day's
// count only on the day it was made. Test knobs (the limit, broken streams,
// the pause between deltas) start afresh.
Json save_ai(State& state) {
  auto& store = state.slot<AiStore>();
  return Json{{"messages", store.messages},   {"used", store.used},           {"day", utc_day(state)},
              {"acknowledged", store.acknowledged}, {"briefings", store.briefings}, {"snapshots", store.snapshots},
              {"fact_keys", store.fact_keys}, {"next_id", store.next_id}};
}

void load_ai(State& state, const Json& kept) {
  auto& store = state.slot<AiStore>();
  store.messages = kept_item_lists(kept.at("messages"), "AI message", {"id", "role", "content", "status", "created_at"});
  // If the saved day is not today, the counts in the store are left alone, so in a fresh store the
  // quota starts again from zero.
  if (kept.at("day").get<std::string>() == utc_day(state)) store.used = kept.at("used").get<std::map<std::string, int>>();
  store.acknowledged = kept.at("acknowledged").get<std::map<std::string, bool>>();
  store.briefings = kept_item_lists(kept.at("briefings"), "AI briefing", {"day", "slot"});
  store.snapshots = kept.at("snapshots").get<std::map<std::string, Json>>();
  store.fact_keys = kept.at("fact_keys").get<std::set<std::string>>();
  // Must come back with the messages: starting again at 1 would repeat ids that kept messages
  // already have.
  store.next_id = kept.at("next_id").get<std::int64_t>();
}

void install_with_keeper(Routes& routes) {
  install(routes);
  routes.keep("ai", save_ai, load_ai);
}

// Initialising this constant is what registers the routes; its value is not read here.
const bool registered = register_account_routes("ai", install_with_keeper);

}  // namespace
}  // namespace tavelund::fakes::account
