#pragma once
// The fake account service: one stateful service of the HTTP fake, answering
// under the "account.base_url" setting ({base}/api). It holds users, sessions
// with expiry, each user's cloud watchlist, messages and the analytics
// batches it received, plus control routes for tests (see README.md).
//
// Other areas add their own routes (alerts, AI, ...) from a file of their
// own with register_account_routes(); they get the same state, token check,
// CORS, scripted answers and request log.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/http_fake.hpp"
#include "fakes/kept_state_writer.hpp"
#include "framework/json_reader.hpp"

namespace tavelund::fakes::account {

using Json = nlohmann::ordered_json;

inline constexpr const char* kDemoPhone = "13800138000";
inline constexpr const char* kDemoPassword = "secret1";
inline constexpr const char* kDemoUserId = "u-demo";
inline constexpr const char* kSmsCode = "123456";

struct User {
  std::string id;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::string password;
  bool needs_phone_binding() const { return !phone.has_value(); }
  Json to_json() const;  // {id, email, phone, needs_phone_binding}
};

struct Session {
  std::string token;
  std::string user_id;
  std::int64_t expires_at = 0;  // Unix seconds
  bool superseded = false;      // taken over by a sign-in elsewhere
};

struct CloudWatchlist {
  Json codes = Json::array();
  std::optional<std::string> updated_at;
};

struct Message {
  std::int64_t id = 0;
  std::string kind;  // "group" or "notice"
  std::string title;
  std::string body;
  std::optional<std::string> link_url;
  std::string created_at;
  std::optional<std::string> read_at;
  Json to_json() const;
};

// The service's whole state. Route handlers run with it locked; a streamed
// answer runs after the handler and must take lock() itself.
class State {
 public:
  State();

  std::vector<User> users;
  std::map<std::string, Session> sessions;  // by token
  std::map<std::string, CloudWatchlist> watchlists;  // by user id
  std::map<std::string, std::vector<Message>> messages;  // by user id, oldest first
  std::vector<Json> analytics_batches;  // each body of /analytics/collect as received
  std::chrono::seconds session_lifetime{7 * 24 * 3600};

  // Milliseconds since the epoch; tests may replace it.
  std::function<std::int64_t()> clock_ms;

  // The market's own anomalies of the watched stocks (a cloud list's codes),
  // each {key, type, code, summary, at (Unix seconds)}: read into a user's
  // feed once each whenever the feed is read. Unset, the feed holds only the
  // items posted to its control route.
  std::function<std::vector<Json>(const Json& watched)> market_anomalies;

  std::int64_t now_seconds() const { return clock_ms() / 1000; }
  // An ISO 8601 UTC time with milliseconds, strictly later than the last one
  // handed out (version stamps must change on every write).
  std::string fresh_timestamp();
  std::string trace_id();
  std::string random_token();

  User* user_by_phone(std::string_view phone);
  User* user_by_id(std::string_view id);
  User& add_user(std::optional<std::string> phone, std::string password, std::optional<std::string> email = {});
  Session& open_session(const User& user);
  Message& add_message(const std::string& user_id, std::string kind, std::string title, std::string body,
                       std::optional<std::string> link_url = {});

  // A module's own state, made on first use and kept with this service.
  template <class T>
  T& slot() {
    auto& held = slots_[std::type_index(typeid(T))];
    if (!held) held = std::make_shared<T>();
    return *static_cast<T*>(held.get());
  }

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  // Users, sessions, cloud lists and messages with the counters behind
  // their ids and stamps (not the analytics record), as kept between runs:
  // copied as they are while the state is locked (far quicker than making
  // JSON of them, for many users), written as JSON without the lock.
  struct Core {
    std::vector<User> users;
    std::map<std::string, Session> sessions;
    std::map<std::string, CloudWatchlist> watchlists;
    std::map<std::string, std::vector<Message>> messages;
    std::int64_t last_stamp_ms = 0;
    std::int64_t next_message_id = 1;
    std::uint64_t counter = 0;
    Json to_json() const;
  };
  Core core() const;
  void restore_core(const Json& kept);

 private:
  std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> slots_;
  std::int64_t last_stamp_ms_ = 0;
  std::int64_t next_message_id_ = 1;
  std::uint64_t counter_ = 0;
};

struct Reply {
  int status = 200;
  Json body = Json::object();
  std::vector<std::pair<std::string, std::string>> headers;
  // A streamed answer (e.g. text/event-stream): set a Content-Type header too.
  std::function<void(const std::function<bool(std::string_view)>& write)> stream;
};

// {error, message, trace_id} with the status.
Reply error_reply(State& state, int status, std::string code, std::string message);

struct Call {
  const ServiceRequest& request;
  State& state;
  std::string path;  // below the base, e.g. "/auth/me"
  std::string tail;  // for a prefix route: the rest of the path after the prefix
  Json body;         // the request body as JSON; null when empty or not JSON
  bool body_is_json = false;
  // Set for routes declared Access::signed_in: the token's user and session.
  User* user = nullptr;
  Session* session = nullptr;
};

enum class Access {
  open,       // no token needed (a token is still read when sent)
  signed_in,  // a valid, unexpired, not superseded bearer token, else 401
};

using Handler = std::function<Reply(Call&)>;

class Routes {
 public:
  struct Entry {
    std::string method;
    std::string path;
    bool prefix = false;
    Access access = Access::open;
    Handler handler;
  };
  // An exact path below the base ("/alerts").
  void add(std::string method, std::string path, Access access, Handler handler);
  // Every path that starts with `prefix` + "/" ("/alerts" -> "/alerts/7/toggle").
  void add_prefix(std::string method, std::string prefix, Access access, Handler handler);
  // A control route for tests, below "/_fake" ("/_fake" + path).
  void add_control(std::string method, std::string path, Handler handler);
  // How a module's own state is written down and read back when the
  // service keeps its state between runs (AccountService::keep_state_in).
  struct Keeper {
    std::string module;
    std::function<Json(State&)> save;
    std::function<void(State&, const Json&)> load;
  };
  void keep(std::string module, std::function<Json(State&)> save, std::function<void(State&, const Json&)> load);

  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<Keeper>& keepers() const { return keepers_; }

 private:
  std::vector<Entry> entries_;
  std::vector<Keeper> keepers_;
};

// A module's kept lists of items by user id (rules, feed items, messages),
// refused (throws, naming `what`) unless each item is an object that holds
// every key of `keys`, an "id" among them an integer: the routes read items
// with const operator[], which has no answer for a missing key.
std::map<std::string, std::vector<Json>> kept_item_lists(const Json& lists, std::string_view what,
                                                         std::initializer_list<std::string_view> keys);

// A module's routes, installed into every new account service. Call it from
// a file-scope initialiser of the module's own file; answers true.
bool register_account_routes(std::string module, std::function<void(Routes&)> install);

// The nesting limit of a kept state file. A request body is read with the
// usual limit (framework::kMaxJsonDepth) and kept whole or in parts, below
// levels of the state's own (modules.ai.briefings[user][i].points: six
// levels above a part of the body), so the file is read with room for
// those: whatever the service accepted, it can start on again.
inline constexpr std::size_t kKeptStateRoom = 16;
inline constexpr std::size_t kKeptStateMaxDepth = framework::kMaxJsonDepth + kKeptStateRoom;

// A kept state file that the service cannot use.
struct KeptStateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The account service of a fake (nullptr when it has none).
class AccountService;
AccountService* account_service(const HttpFake& fake);

class AccountService : public StatefulService {
 public:
  AccountService();
  ~AccountService() override;
  std::string prefix() const override { return "/api"; }
  std::map<std::string, std::string> settings() const override;
  ServiceReply handle(const ServiceRequest& request) override;

  // Direct access for C++ tests; hold the lock while touching it.
  State& state() { return state_; }
  // The requests received so far, as GET /_fake/requests lists them.
  std::vector<Json> recorded();

  // Keeps the state in `file` between runs (the demo's services): reads it
  // now when it exists, in place of the seeded state, then writes it again
  // (whole, renamed into place, owner-only) now, after every request that
  // may change it (soon after, on a thread of its own: kept_state_writer.hpp)
  // and at the end. Throws KeptStateError, naming the file, for a file it
  // cannot use: the service is not to be started on it then.
  void keep_state_in(std::filesystem::path file);
  // For tests: runs before each write after a change (none before
  // keep_state_in), on the writer's thread, with no lock held.
  void before_each_kept_state_write(std::function<void()> hook);
  // The state as keep_state_in writes it.
  Json kept_state();

 private:
  struct Script {
    std::optional<int> status;
    Json body;
    std::chrono::milliseconds delay{0};
    int times = -1;  // answers left; -1 for every request until cleared
  };
  void install_controls(Routes& routes);
  ServiceReply answer(const ServiceRequest& request, const std::string& origin);
  void seed_demo();
  // The kept state as copied with the lock held, and as written.
  struct KeptCopy {
    State::Core core;
    Json modules;
    Json to_json() const;
  };
  KeptCopy kept_copy_locked();

  State state_;
  Routes routes_;
  std::map<std::string, Script> scripts_;  // by "METHOD /path" or "* /path"
  std::vector<Json> recorded_;
  std::unique_ptr<KeptStateWriter> writer_;  // set by keep_state_in
};

}  // namespace tavelund::fakes::account
