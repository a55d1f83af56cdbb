// The fake account service's core: state, the route registry, the token
// check, CORS for the app's origin, scripted answers, the request log and
// the control routes. The service's own paths live in account_*_routes.cpp.

#include "fakes/account_fake.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/json_depth.hpp"

namespace tavelund::fakes::account {
namespace {

// Answers HTTP requests for a simulated account service out of one in-memory State. Route modules
// register before the service is built; its constructor then installs the controls, the modules'
// routes and a demo user. A request passes handle for cross-origin headers, then answer, which
// records it, applies a scripted delay or reply, finds the route, checks the token and runs the
// handler. The state's lock guards all this but is released during a scripted delay. Once
// keep_state_in has loaded a file, requests that may change state prompt a writer, which copies
// the state under the lock and turns it into JSON outside it.
struct ModuleEntry {
  std::string name;
  std::function<void(Routes&)> install;
};

// The list is a function-local static because other source files add to it during static
// initialisation, whose order between files is not fixed. The first caller creates it, so no
// module can find it unbuilt.
std::vector<ModuleEntry>& module_registry() {
  static std::vector<ModuleEntry> modules;
  return modules;
}

// Runs during static initialisation, so the service is known by name before main starts. The
// factory builds a new service, with its own state, on each call.
const bool registered = register_stateful_service("account", [] { return std::make_unique<AccountService>(); });

// Formats milliseconds since 1970 as UTC text with three decimals: 1500 gives
// 1970-01-01T00:00:01.500Z. Fixed-width fields make the text sort in time order.
std::string iso_utc(std::int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

// An absent value is written as JSON null, so the key is present either way. text_or_none is the
// way back when the state is restored.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Anything but a string counts as absent, null included. The key itself must still exist, since
// the callers fetch it with at().
std::optional<std::string> text_or_none(const Json& value) {
  return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

// A GET (or HEAD, or a preflight) changes nothing that is kept.
bool may_change_state(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// The app's own origin, and loopback pages (the page's development server).
bool allowed_origin(const std::string& origin) {
  if (origin == "tavelund://localhost") return true;
  for (const char* prefix : {"http://127.0.0.1", "http://localhost"}) {
    const std::string_view p(prefix);
    // After the prefix the origin must end or go on with a port. So localhost:5173 passes, while a
    // longer host name that merely begins with localhost does not.
    if (origin.starts_with(p) && (origin.size() == p.size() || origin[p.size()] == ':')) return true;
  }
  return false;
}

// Gives an empty string when the header is missing or does not start with exactly "Bearer ",
// capital and space included. answer treats both cases as a missing token.
std::string bearer_token(const ServiceRequest& request) {
  const auto value = request.header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  return value.starts_with(kBearer) ? value.substr(kBearer.size()) : std::string();
}

// A stream takes precedence over the JSON body. Status 204 means no content, so its body is left
// out rather than written as JSON text.
ServiceReply to_service_reply(Reply reply) {
  ServiceReply out;
  out.status = reply.status;
  out.headers = std::move(reply.headers);
  if (reply.stream) {
    out.stream = std::move(reply.stream);
  } else if (reply.status != 204) {
    out.body = reply.body.dump();
  }
  return out;
}

}  // namespace

// This form leaves the password out. State::Core::to_json therefore writes users field by field,
// as the kept file needs the password for later sign-ins.
Json User::to_json() const {
  Json out;
  out["id"] = id;
  out["email"] = optional_text(email);
  out["phone"] = optional_text(phone);
  out["needs_phone_binding"] = needs_phone_binding();
  return out;
}

Json Message::to_json() const {
  Json out;
  out["id"] = id;
  out["kind"] = kind;
  out["title"] = title;
  out["body"] = body;
  out["link_url"] = optional_text(link_url);
  out["created_at"] = created_at;
  out["read_at"] = optional_text(read_at);
  // Derived from read_at, never stored by itself. restore_core ignores it in a kept file and reads
  // read_at alone.
  out["unread"] = !read_at.has_value();
  return out;
}

// Sets the system clock as the default source of time. fresh_timestamp reads the time through this
// callable, so replacing it moves the stamps too.
State::State() {
  clock_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

// Stamps strictly increase even when the clock stands still or steps back. With the clock at 1000
// and the last stamp at 1000, the result is 1001 ms; once the clock reads 5000, it is 5000 again.
// Two changes therefore never share a timestamp.
std::string State::fresh_timestamp() {
  last_stamp_ms_ = std::max(clock_ms(), last_stamp_ms_ + 1);
  return iso_utc(last_stamp_ms_);
}

// Numbers run fake-1, fake-2 and so on. The counter belongs to the kept core, so a restored
// service carries on where the saved one stopped.
std::string State::trace_id() { return "fake-" + std::to_string(++counter_); }

// Two 64-bit draws, each padded to 16 hex digits, make 32 characters; the buffer's 33rd holds the
// terminating zero. The engine is per thread and seeded once, so concurrent callers share no
// generator state.
std::string State::random_token() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(engine()),
                static_cast<unsigned long long>(engine()));
  return text;
}

// Compares the exact text and returns the first match, or null. Users without a phone are passed
// over. The pointer leads into users, so it is good only while that container is left unchanged,
// which the lock held around handlers ensures.
User* State::user_by_phone(std::string_view phone) {
  for (auto& user : users) {
    if (user.phone && *user.phone == phone) return &user;
  }
  return nullptr;
}

User* State::user_by_id(std::string_view id) {
  for (auto& user : users) {
    if (user.id == id) return &user;
  }
  return nullptr;
}

User& State::add_user(std::optional<std::string> phone, std::string password, std::optional<std::string> email) {
  User user;
  // The position keeps ids readable and the random part tells apart users of separate runs: the
  // first user added after the demo user gets u-2- and eight hex digits.
  user.id = "u-" + std::to_string(users.size() + 1) + "-" + random_token().substr(0, 8);
  user.phone = std::move(phone);
  user.email = std::move(email);
  user.password = std::move(password);
  users.push_back(std::move(user));
  return users.back();
}

// The token is both the map key and a field of the session, and the two must agree because answer
// looks sessions up by key. Earlier sessions of the user are left as they are; superseding them is
// up to the caller.
Session& State::open_session(const User& user) {
  Session session;
  session.token = random_token();
  session.user_id = user.id;
  session.expires_at = now_seconds() + session_lifetime.count();
  const auto token = session.token;
  return sessions[token] = std::move(session);
}

// Ids come from one counter shared by all users, so an id is unique across lists. Messages are
// appended with rising timestamps, which keeps each list oldest first. A user's first message
// creates the list.
Message& State::add_message(const std::string& user_id, std::string kind, std::string title, std::string body,
                            std::optional<std::string> link_url) {
  Message message;
  message.id = next_message_id_++;
  message.kind = std::move(kind);
  message.title = std::move(title);
  message.body = std::move(body);
  message.link_url = std::move(link_url);
  message.created_at = fresh_timestamp();
  auto& list = messages[user_id];
  list.push_back(std::move(message));
  return list.back();
}

// Copies by value, so the result can be turned into JSON after the lock is released. Analytics
// batches are not part of it. The three counters are, or ids and timestamps could repeat after a
// restore.
State::Core State::core() const {
  return {users, sessions, watchlists, messages, last_stamp_ms_, next_message_id_, counter_};
}

// The key names must match those restore_core reads. A new kept field has to be added in both
// places, and to the copy made in core().
Json State::Core::to_json() const {
  Json kept;
  kept["users"] = Json::array();
  for (const auto& user : users) {
    kept["users"].push_back({{"id", user.id},
                             {"phone", optional_text(user.phone)},
                             {"email", optional_text(user.email)},
                             {"password", user.password}});
  }
  kept["sessions"] = Json::array();
  for (const auto& [token, session] : sessions) {
    kept["sessions"].push_back({{"token", token},
                                {"user_id", session.user_id},
                                {"expires_at", session.expires_at},
                                {"superseded", session.superseded}});
  }
  kept["watchlists"] = Json::object();
  for (const auto& [user_id, list] : watchlists) {
    kept["watchlists"][user_id] = {{"codes", list.codes}, {"updated_at", optional_text(list.updated_at)}};
  }
  kept["messages"] = Json::object();
  for (const auto& [user_id, list] : messages) {
    auto& out = kept["messages"][user_id] = Json::array();
    for (const auto& message : list) out.push_back(message.to_json());
  }
  kept["last_stamp_ms"] = last_stamp_ms;
  kept["next_message_id"] = next_message_id;
  kept["counter"] = counter;
  return kept;
}

// Replaces the whole core, seeded demo data included. A missing key or a value of the wrong type
// throws, and keep_state_in reports that as KeptStateError.
void State::restore_core(const Json& kept) {
  users.clear();
  for (const auto& user : kept.at("users")) {
    // Filled by position, so the order here follows the order in which User declares its fields:
    // id, phone, email, password. The sessions, watchlists and messages below depend on field
    // order in the same way.
    users.push_back({user.at("id").get<std::string>(), text_or_none(user.at("phone")), text_or_none(user.at("email")),
                     user.at("password").get<std::string>()});
  }
  sessions.clear();
  for (const auto& session : kept.at("sessions")) {
    const auto token = session.at("token").get<std::string>();
    sessions[token] = {token, session.at("user_id").get<std::string>(), session.at("expires_at").get<std::int64_t>(),
                       session.at("superseded").get<bool>()};
  }
  watchlists.clear();
  for (const auto& [user_id, list] : kept.at("watchlists").items()) {
    watchlists[user_id] = {list.at("codes"), text_or_none(list.at("updated_at"))};
  }
  messages.clear();
  for (const auto& [user_id, list] : kept.at("messages").items()) {
    auto& out = messages[user_id];
    for (const auto& message : list) {
      out.push_back({message.at("id").get<std::int64_t>(), message.at("kind").get<std::string>(),
                     message.at("title").get<std::string>(), message.at("body").get<std::string>(),
                     text_or_none(message.at("link_url")), message.at("created_at").get<std::string>(),
                     text_or_none(message.at("read_at"))});
    }
  }
  last_stamp_ms_ = kept.at("last_stamp_ms").get<std::int64_t>();
  next_message_id_ = kept.at("next_message_id").get<std::int64_t>();
  counter_ = kept.at("counter").get<std::uint64_t>();
}

// Takes a new trace id on each call and so advances the state's counter, which is why callers hold
// the lock even when they only refuse a request.
Reply error_reply(State& state, int status, std::string code, std::string message) {
  Reply reply;
  reply.status = status;
  reply.body["error"] = std::move(code);
  reply.body["message"] = std::move(message);
  reply.body["trace_id"] = state.trace_id();
  return reply;
}

void Routes::add(std::string method, std::string path, Access access, Handler handler) {
  entries_.push_back({std::move(method), std::move(path), false, access, std::move(handler)});
}

// Matches only paths that continue after a slash, and the rest reaches the handler as call.tail.
// For the prefix /items, /items/7 has the tail 7, while /items alone does not match and needs its
// own add().
void Routes::add_prefix(std::string method, std::string prefix, Access access, Handler handler) {
  entries_.push_back({std::move(method), std::move(prefix), true, access, std::move(handler)});
}

// The path must start with a slash, since /_fake is put directly before it. answer recognises
// controls by that start, and exempts them from recording and scripting. They need no token.
void Routes::add_control(std::string method, std::string path, Handler handler) {
  entries_.push_back({std::move(method), "/_fake" + path, false, Access::open, std::move(handler)});
}

// The module name is the key under "modules" in the kept file. It must be unique, as a second save
// under the same name would replace the first, and stable, or an older file's part would not be
// found. Both functions are called with the state's lock held.
void Routes::keep(std::string module, std::function<Json(State&)> save,
                  std::function<void(State&, const Json&)> load) {
  keepers_.push_back({std::move(module), std::move(save), std::move(load)});
}

// Checks a module's kept lists before they are used: an object of user ids, each with an array of
// objects holding all the given keys. The first mismatch throws and nothing is returned. The text
// names the place, counting from 0, for example: items 2 of u-7 has no "title".
std::map<std::string, std::vector<Json>> kept_item_lists(const Json& lists, std::string_view what,
                                                         std::initializer_list<std::string_view> keys) {
  if (!lists.is_object()) throw std::runtime_error(std::string(what) + " is not an object by user id");
  std::map<std::string, std::vector<Json>> kept;
  for (const auto& [user_id, items] : lists.items()) {
    if (!items.is_array()) throw std::runtime_error(std::string(what) + " of " + user_id + " is not a list");
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Json& item = items[i];
      const auto where = std::string(what) + " " + std::to_string(i) + " of " + user_id;
      if (!item.is_object()) throw std::runtime_error(where + " is not an object");
      for (const auto key : keys) {
        const auto found = item.find(std::string(key));
        if (found == item.end()) throw std::runtime_error(where + " has no \"" + std::string(key) + "\"");
        // The integer check applies only when "id" is among the keys asked for; other keys need
        // only be present. Further keys in an item are accepted and kept.
        if (key == "id" && !found->is_number_integer()) {
          throw std::runtime_error(where + " has an \"id\" that is not an integer");
        }
      }
    }
    kept[user_id] = items.get<std::vector<Json>>();
  }
  return kept;
}

// Meant to initialise a static variable, hence the constant true. A module added after a service
// was constructed has no effect on that service, because the constructor reads the list just once.
bool register_account_routes(std::string module, std::function<void(Routes&)> install) {
  module_registry().push_back({std::move(module), std::move(install)});
  return true;
}

// Null when what is registered under this name is not an AccountService, so callers should check
// before use.
AccountService* account_service(const HttpFake& fake) {
  return dynamic_cast<AccountService*>(fake.service("account"));
}

// The order matters: answer takes the first matching entry, so controls come before module routes.
// The demo data is seeded last, and a later keep_state_in may replace it.
AccountService::AccountService() {
  (void)registered;
  install_controls(routes_);
  for (const auto& module : module_registry()) module.install(routes_);
  seed_demo();
}

std::map<std::string, std::string> AccountService::settings() const {
  return {{"account.base_url", "{base}/api"}};
}

void AccountService::seed_demo() {
  User demo;
  // Built by hand rather than with add_user, which would make up a random id; the demo user's id
  // has to be the same in every run.
  demo.id = kDemoUserId;
  demo.phone = kDemoPhone;
  demo.email = "demo@tavelund.test";
  demo.password = kDemoPassword;
  state_.users.push_back(demo);
  // Three stocks of the app's default watchlist, as the page uploads them.
  auto& list = state_.watchlists[demo.id];
  int order = 0;
  for (const auto& [market, symbol] : {std::pair{"sh", "600519"}, {"sz", "000858"}, {"sh", "601318"}}) {
    const std::string local = std::string(market) + symbol;
    Json item;
    item["market"] = market;
    item["symbol"] = symbol;
    item["instrumentType"] = "stock";
    item["currency"] = "CNY";
    // The market decides the first id's prefix, and the others join market and symbol: sh 600519
    // gives 1.600519 and sh600519, while sz 000858 gives 0.000858 and sz000858.
    item["providerIds"] = {{"eastmoney", std::string(market == std::string("sh") ? "1." : "0.") + symbol},
                           {"tencent", {{"quote", local}, {"kline", local}}},
                           {"sina", local}};
    item["code"] = symbol;
    item["pinned"] = false;
    item["order"] = order++;
    list.codes.push_back(std::move(item));
  }
  list.updated_at = state_.fresh_timestamp();
  state_.add_message(demo.id, "notice", "欢迎使用 Tavelund", "这是演示账号的系统公告。\n行情数据来自本地模拟服务。");
  state_.add_message(demo.id, "group", "用户群活动", "欢迎加入用户交流群，了解新功能。", "https://tavelund.test/community");
  state_.add_message(demo.id, "notice", "版本更新说明", "新版本改进了自选同步与消息中心。");
}

ServiceReply AccountService::handle(const ServiceRequest& request) {
  const auto origin = request.header("Origin");
  const bool cors = !origin.empty() && allowed_origin(origin);
  // Preflights are answered here, before any recording, scripting or token check. They carry no
  // token, so sending them on to a signed-in route would block the real request that follows.
  if (request.method == "OPTIONS") {
    ServiceReply reply;
    if (!cors) {
      reply.status = 403;
      return reply;
    }
    reply.status = 204;
    reply.headers = {{"Access-Control-Allow-Origin", origin},
                     {"Vary", "Origin"},
                     {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
                     {"Access-Control-Allow-Headers", "Authorization, Content-Type, Accept"},
                     {"Access-Control-Max-Age", "600"}};
    return reply;
  }
  auto reply = answer(request, origin);
  if (cors) {
    reply.headers.emplace_back("Access-Control-Allow-Origin", origin);
    // The allowed origin is echoed rather than fixed, so a cache must keep answers for different
    // origins apart. Both headers are also added to error replies, as otherwise the page could not
    // read their status or body.
    reply.headers.emplace_back("Vary", "Origin");
  }
  return reply;
}

ServiceReply AccountService::answer(const ServiceRequest& request, const std::string&) {
  // Routes, scripts and records all use the path without the service's prefix. The path must be at
  // least as long as the prefix, or substr throws.
  std::string path = request.path.substr(prefix().size());
  if (path.empty()) path = "/";
  const bool control = path.starts_with("/_fake/");

  Call call{.request = request, .state = state_, .path = path, .tail = {}, .body = nullptr};
  if (!request.body.empty()) {
    // Refused past the nesting limit: a deeper body would end the service when copied or written.
    auto parsed = framework::parse_json_or_discarded<Json>(request.body);
    // A body that does not parse is no error here: call.body stays null, body_is_json stays false,
    // and the handler decides. The request log then keeps the raw text.
    if (!parsed.is_discarded()) {
      call.body = std::move(parsed);
      call.body_is_json = true;
    }
  }

  std::chrono::milliseconds delay{0};
  std::optional<Reply> scripted;
  {
    auto lock = state_.lock();
    if (!control) {
      Json record;
      record["method"] = request.method;
      record["path"] = path;
      record["query"] = request.query;
      record["authorization"] = request.header("Authorization");
      record["body"] = call.body_is_json ? call.body : Json(request.body);
      recorded_.push_back(std::move(record));
      // A script for the exact method is tried before one for any method, and only the first found
      // applies. For POST /login the keys are "POST /login", then "* /login".
      for (const auto& key : {request.method + " " + path, "* " + path}) {
        const auto it = scripts_.find(key);
        if (it == scripts_.end()) continue;
        auto& script = it->second;
        delay = script.delay;
        // A script without a status only delays: the request then goes on to its normal route.
        // With a status but no body, it gets a standard error body with the code SCRIPTED.
        if (script.status) {
          Reply reply;
          reply.status = *script.status;
          reply.body = script.body.is_null() ? error_reply(state_, reply.status, "SCRIPTED", "scripted answer").body
                                             : script.body;
          scripted = std::move(reply);
        }
        // Counts down only from a positive number, so the default -1, and 0 too, last until
        // cleared. With times 2, the second match brings it to 0 and removes the script. Delay and
        // reply were copied out before, since erasing ends the script reference.
        if (script.times > 0 && --script.times == 0) scripts_.erase(it);
        break;
      }
    }
  }
  // Waits without the lock, so other requests and controls go on meanwhile. A false result means
  // the wait was cut short, and the request ends with 503 before any handler has run.
  if (delay.count() > 0 && !request.wait(delay)) {
    ServiceReply stopping;
    stopping.status = 503;
    return stopping;
  }
  if (scripted) return to_service_reply(std::move(*scripted));

  // Held from here through the handler, because call.session and call.user point into the state
  // and must stay valid until it returns.
  auto lock = state_.lock();
  const Routes::Entry* found = nullptr;
  bool path_known = false;
  for (const auto& entry : routes_.entries()) {
    const bool hit = entry.prefix ? path.starts_with(entry.path + "/") : path == entry.path;
    if (!hit) continue;
    // Remembers that the path exists under some method, which separates 405 from 404. The search
    // goes on after a method mismatch, as a later entry may have the same path with the right
    // method.
    path_known = true;
    if (entry.method == request.method || (request.method == "HEAD" && entry.method == "GET")) {
      found = &entry;
      break;
    }
  }
  if (!found) {
    return to_service_reply(path_known ? error_reply(state_, 405, "METHOD_NOT_ALLOWED", "method not allowed")
                                       : error_reply(state_, 404, "NOT_FOUND", "no such path: " + path));
  }
  // The extra 1 skips the slash after the prefix, which the match above has already made certain.
  if (found->prefix) call.tail = path.substr(found->path.size() + 1);

  if (found->access == Access::signed_in) {
    const auto token = bearer_token(request);
    if (token.empty()) return to_service_reply(error_reply(state_, 401, "AUTH_MISSING_TOKEN", "请先登录"));
    const auto it = state_.sessions.find(token);
    if (it == state_.sessions.end()) {
      return to_service_reply(error_reply(state_, 401, "AUTH_TOKEN_INVALID", "登录已失效，请重新登录"));
    }
    // Checked before expiry, so a session that is both superseded and expired is reported as
    // superseded. The distinct codes let the app tell the cases apart.
    if (it->second.superseded) {
      return to_service_reply(error_reply(state_, 401, "AUTH_SESSION_SUPERSEDED", "你的账号已在其他设备登录"));
    }
    // A session ends at its expiry second, not after it. The /expire control relies on this:
    // setting the expiry to the present second ends the session at once.
    if (it->second.expires_at <= state_.now_seconds()) {
      return to_service_reply(error_reply(state_, 401, "AUTH_TOKEN_EXPIRED", "登录已过期，请重新登录"));
    }
    call.session = &it->second;
    call.user = state_.user_by_id(it->second.user_id);
    if (!call.user) return to_service_reply(error_reply(state_, 401, "AUTH_TOKEN_REVOKED", "登录已失效，请重新登录"));
  }
  auto reply = found->handler(call);
  // Called after the handler, whatever status it returned, so the writer's next copy contains the
  // change. Requests refused earlier, or answered by a script, do not get here.
  if (writer_ && may_change_state(request.method)) writer_->changed();
  return to_service_reply(std::move(reply));
}

// The lock covers only the copying. Building the JSON of a large state takes longer and would hold
// up requests.
Json AccountService::kept_state() {
  auto lock = state_.lock();
  auto copy = kept_copy_locked();
  lock.unlock();
  return copy.to_json();
}

// The caller must hold the state's lock, so that the core and each module's part show the same
// moment.
AccountService::KeptCopy AccountService::kept_copy_locked() {
  KeptCopy copy{state_.core(), Json::object()};
  for (const auto& keeper : routes_.keepers()) copy.modules[keeper.module] = keeper.save(state_);
  return copy;
}

Json AccountService::KeptCopy::to_json() const {
  Json kept;
  kept["core"] = core.to_json();
  kept["modules"] = modules;
  return kept;
}

namespace {

// The kept file's text, or nothing when there is none. Whatever stands at its
// name but a file (a folder, a pipe that would block the read for good, a
// link) is refused rather than read.
std::optional<std::string> read_kept_file(const std::filesystem::path& file) {
  // O_NONBLOCK keeps the opening of a pipe without a writer from hanging, O_NOFOLLOW makes a link
  // as the last path component fail with ELOOP, and O_CLOEXEC keeps the descriptor out of programs
  // started later.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0 && errno == ELOOP) throw std::runtime_error("it is a link, not a file");
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  struct ::stat info {};
  std::string text;
  const char* refusal = nullptr;
  // Examines the opened descriptor, not the name, so the check concerns the very file that is read
  // below, even if the name is given to another file in between.
  if (::fstat(fd, &info) != 0) refusal = "it cannot be examined";
  else if (S_ISDIR(info.st_mode)) refusal = "it is a folder, not a file";
  else if (!S_ISREG(info.st_mode)) refusal = "it is not a file (a pipe, a socket or a device)";
  char buffer[1 << 16];
  // An interrupted read is tried again and 0 marks the end of the file. A failed read sets the
  // refusal, so the part read so far is never returned as if it were whole. The descriptor is
  // closed before anything is thrown.
  while (!refusal) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refusal = "it cannot be read";
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (refusal) throw std::runtime_error(refusal);
  return text;
}

}  // namespace

// With no file yet, the present state stays and becomes the file's first content. The writer is
// created only after loading succeeded, so a file that cannot be used is left untouched.
void AccountService::keep_state_in(std::filesystem::path file) {
  auto lock = state_.lock();
  try {
    if (const auto text = read_kept_file(file)) {
      // Read with a nesting limit, as a deeper value would end the service
      // when copied into the state or written back; with room for the
      // state's own levels around what a request body may keep.
      const auto kept = framework::parse_json_or_discarded<Json>(*text, kKeptStateMaxDepth);
      if (kept.is_discarded()) {
        throw std::runtime_error(framework::nested_too_deep(*text, kKeptStateMaxDepth)
                                     ? "nested deeper than " + std::to_string(framework::kMaxJsonDepth) +
                                           " levels (and " + std::to_string(kKeptStateRoom) + " of the state's own)"
                                     : std::string("not one JSON object"));
      }
      if (!kept.is_object()) throw std::runtime_error("not one JSON object");
      state_.restore_core(kept.at("core"));
      const Json& modules = kept.at("modules");
      for (const auto& keeper : routes_.keepers()) {
        // A module absent from the file keeps its present state, so a file saved before the module
        // existed still loads. Parts without a registered keeper are ignored and are not in the
        // next write.
        if (modules.contains(keeper.module)) keeper.load(state_, modules.at(keeper.module));
      }
    }
  } catch (const std::exception& e) {
    throw KeptStateError("cannot use the kept state " + file.string() + ": " + e.what());
  }
  // Written again at once, whole and owner-only, then after each change.
  writer_ = std::make_unique<KeptStateWriter>(std::move(file), [this] {
    auto lock = state_.lock();
    // Taking the copy needs the lock, but the returned function builds the JSON without it. The
    // shared pointer lets that function be copied without duplicating the whole state.
    auto copy = std::make_shared<KeptCopy>(kept_copy_locked());
    return [copy] { return copy->to_json(); };
  });
  // Uses kept_copy_locked directly, since this method already holds the lock that the callback
  // above would take.
  writer_->write(kept_copy_locked().to_json());
}

// The writer's callback uses this object and locks its state, so the writer has to end while both
// exist, and without the lock being held here.
AccountService::~AccountService() {
  // The last changes are written before the state they copy goes.
  writer_.reset();
}

// Has an effect only after keep_state_in, as there is no writer before it.
void AccountService::before_each_kept_state_write(std::function<void()> hook) {
  auto lock = state_.lock();
  if (writer_) writer_->before_each_write(std::move(hook));
}

std::vector<Json> AccountService::recorded() {
  auto lock = state_.lock();
  return recorded_;
}

void AccountService::install_controls(Routes& routes) {
  // Supersede every session of a user (default: the demo user), as a sign-in
  // on another device would.
  routes.add_control("POST", "/supersede", [](Call& call) {
    const auto phone = call.body.is_object() ? call.body.value("phone", std::string(kDemoPhone)) : kDemoPhone;
    const User* user = call.state.user_by_phone(phone);
    if (!user) return error_reply(call.state, 404, "AUTH_PHONE_NOT_FOUND", "no such user");
    int count = 0;
    for (auto& [token, session] : call.state.sessions) {
      if (session.user_id == user->id && !session.superseded) {
        // The session stays in the map so that its token is answered as superseded, not as
        // unknown. Only newly marked sessions are counted: a second call in a row returns 0.
        session.superseded = true;
        ++count;
      }
    }
    Reply reply;
    reply.body["superseded"] = count;
    return reply;
  });
  // Expire every session of a user at once.
  routes.add_control("POST", "/expire", [](Call& call) {
    const auto phone = call.body.is_object() ? call.body.value("phone", std::string(kDemoPhone)) : kDemoPhone;
    const User* user = call.state.user_by_phone(phone);
    if (!user) return error_reply(call.state, 404, "AUTH_PHONE_NOT_FOUND", "no such user");
    for (auto& [token, session] : call.state.sessions) {
      if (session.user_id == user->id) session.expires_at = call.state.now_seconds();
    }
    return Reply{};
  });
  // Script the answer of one path: {path, method?, status?, body?, delay_ms?, times?}.
  routes.add_control("POST", "/script", [this](Call& call) {
    if (!call.body.is_object() || !call.body.contains("path") || !call.body["path"].is_string()) {
      return error_reply(call.state, 400, "BAD_SCRIPT", "needs a path");
    }
    Script script;
    if (call.body.contains("status")) script.status = call.body["status"].get<int>();
    if (call.body.contains("body")) script.body = call.body["body"];
    script.delay = std::chrono::milliseconds(call.body.value("delay_ms", 0));
    script.times = call.body.value("times", -1);
    const auto method = call.body.value("method", std::string("*"));
    // A script for the same method and path replaces the earlier one, its remaining count
    // included. Without a method the key starts with "*": path /me and status 500 are stored as "*
    // /me" and answer any method.
    scripts_[method + " " + call.body["path"].get<std::string>()] = std::move(script);
    return Reply{};
  });
  routes.add_control("DELETE", "/script", [this](Call&) {
    scripts_.clear();
    return Reply{};
  });
  // The recorded requests, oldest first; ?path= keeps one path only.
  routes.add_control("GET", "/requests", [this](Call& call) {
    const auto only = call.request.param("path");
    Reply reply;
    reply.body["requests"] = Json::array();
    for (const auto& record : recorded_) {
      // The filter compares the whole path without the service's prefix. Controls are not
      // recorded, so reading the log does not add to it.
      if (only.empty() || record["path"] == only) reply.body["requests"].push_back(record);
    }
    return reply;
  });
  routes.add_control("DELETE", "/requests", [this](Call&) {
    recorded_.clear();
    return Reply{};
  });
  // A user's cloud watchlist as stored (default: the demo user).
  routes.add_control("GET", "/watchlist", [](Call& call) {
    auto phone = call.request.param("phone");
    if (phone.empty()) phone = kDemoPhone;
    const User* user = call.state.user_by_phone(phone);
    if (!user) return error_reply(call.state, 404, "AUTH_PHONE_NOT_FOUND", "no such user");
    const auto& list = call.state.watchlists[user->id];
    Reply reply;
    reply.body["codes"] = list.codes;
    reply.body["updated_at"] = optional_text(list.updated_at);
    return reply;
  });
  // Every analytics batch received, in order.
  routes.add_control("GET", "/analytics", [](Call& call) {
    Reply reply;
    reply.body["batches"] = Json::array();
    for (const auto& batch : call.state.analytics_batches) reply.body["batches"].push_back(batch);
    return reply;
  });
  // A new message for a user: {phone?, kind?, title, body?, link_url?}.
  routes.add_control("POST", "/messages", [](Call& call) {
    const auto phone = call.body.is_object() ? call.body.value("phone", std::string(kDemoPhone)) : kDemoPhone;
    const User* user = call.state.user_by_phone(phone);
    if (!user || !call.body.is_object()) return error_reply(call.state, 404, "AUTH_PHONE_NOT_FOUND", "no such user");
    std::optional<std::string> link;
    // A link that is not a string is ignored and the message is stored without one.
    if (call.body.contains("link_url") && call.body["link_url"].is_string()) link = call.body["link_url"];
    auto& message = call.state.add_message(user->id, call.body.value("kind", std::string("notice")),
                                           call.body.value("title", std::string("通知")),
                                           call.body.value("body", std::string()), link);
    Reply reply;
    // The stored message is returned, so the caller learns the id and creation time it was given.
    reply.body = message.to_json();
    return reply;
  });
}

}  // namespace tavelund::fakes::account
