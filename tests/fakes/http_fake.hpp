#pragma once
// An HTTP server on 127.0.0.1 that stands in for the outside data services in
// tests and demonstrations. Its routes come from data files (routes/*.json,
// one per service area; format in README.md) and from tests; each answer can
// be overridden per route (status, body, headers, a delay before the head, a
// stall after the head, a dropped connection), and every request is logged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_config/settings.hpp"

namespace tavelund::fakes {

// One request as the fake received it.
struct Hit {
  std::string method;
  std::string path;
  std::string query;  // raw, as sent after "?"
  std::string route;  // name of the route that answered; empty when none matched
  std::multimap<std::string, std::string> headers;  // names as sent
  std::chrono::steady_clock::time_point received_at;  // when the request reached the fake
  std::string header(std::string_view name) const;  // first value, case-insensitive name; "" when absent
};

struct Route {
  std::string name{};   // unique; overrides and hits refer to it
  std::string service{};  // fixture folder under fixtures/
  std::string method = "GET";
  std::string path{};
  std::map<std::string, std::string> query{};  // keys that must carry exactly these values
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};  // raw bytes
  bool cors = false;  // also answer OPTIONS preflights for the path
};

enum class Drop {
  None,
  Close,  // the connection is closed without an answer
  Reset,  // the connection is reset without an answer
};

// Every member has a default, so tests name only what they change
// ({.status = 503}).
struct RouteOverride {
  std::optional<int> status{};
  std::optional<std::string> body{};
  // Added to (or replacing same-named) route headers.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay_before_headers{0};
  // The head (with the full Content-Length) is sent, then nothing for this
  // long, then the connection is closed with the body unsent.
  std::optional<std::chrono::milliseconds> stall_after_headers{};
  Drop drop = Drop::None;  // after the delay, instead of answering
  // The body goes out in chunks of this many bytes with no Content-Length.
  std::optional<std::size_t> chunked{};
  // The head (with the full Content-Length) and only this many body bytes
  // are sent, then the connection is closed.
  std::optional<std::size_t> truncate_after{};
};

// One request handed to a stateful service (below).
struct ServiceRequest {
  std::string method;
  std::string path;
  std::string query;                                // raw, as sent after "?"
  std::multimap<std::string, std::string> params;   // decoded query
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  // Waits for `d`, or less when the fake is stopping. False when stopping.
  std::function<bool(std::chrono::milliseconds)> wait;
  std::string header(std::string_view name) const;  // first value, case-insensitive name; "" when absent
  std::string param(std::string_view name) const;   // first value; "" when absent
};

struct ServiceReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is streamed instead: `write` sends one chunk and
  // answers false once the peer has gone.
  std::function<void(const std::function<bool(std::string_view)>& write)> stream;
};

// A service with state of its own (accounts, sessions, ...), answering every
// request under its path prefix that no route matched. Services register
// themselves once per process with register_stateful_service(); each HttpFake
// makes its own instance of every registered service, so tests never share
// state.
class StatefulService {
 public:
  virtual ~StatefulService() = default;
  virtual std::string prefix() const = 0;  // e.g. "/api"
  // Settings it declares, "{base}" standing for the fake's base URL.
  virtual std::map<std::string, std::string> settings() const { return {}; }
  // Called from the server's worker threads, concurrently.
  virtual ServiceReply handle(const ServiceRequest& request) = 0;
};

using StatefulServiceFactory = std::function<std::unique_ptr<StatefulService>()>;
// For a file-scope initialiser; answers true. The fakes library is linked
// whole, so a service's file needs no other reference to be present.
bool register_stateful_service(std::string name, StatefulServiceFactory factory);

// A certificate and its private key, PEM files, for an HTTPS fake.
struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path private_key;
};

class HttpFake {
 public:
  // Loads every *.json file of `routes_dir` (in name order) and starts
  // serving on 127.0.0.1:`port` (0: an ephemeral port), over TLS with the
  // loopback test certificate when `tls` is set. Throws std::runtime_error
  // for a route file that cannot be read or checked.
  explicit HttpFake(std::filesystem::path routes_dir = default_routes_dir(), int port = 0, bool tls = false);
  // The same over TLS with this certificate (none: plain HTTP).
  HttpFake(std::filesystem::path routes_dir, int port, std::optional<TlsFiles> tls);
  ~HttpFake();
  HttpFake(const HttpFake&) = delete;
  HttpFake& operator=(const HttpFake&) = delete;

  static std::filesystem::path default_routes_dir();
  static std::filesystem::path default_fixtures_dir();
  // The CA file that verifies the TLS fake (its self-signed certificate for
  // 127.0.0.1 and localhost): the value for the "tls.ca_file" setting.
  static std::filesystem::path tls_ca_file();

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT" ("https://" with TLS)

  // Routes added here are matched before the files' routes, newest first.
  void add_route(Route route);
  void set_override(const std::string& route_name, RouteOverride override);
  void clear_overrides();

  std::vector<Hit> hits() const;
  std::vector<Hit> hits_for(std::string_view route_name) const;
  void clear_hits();

  // Every setting the route files declare, "{base}" replaced by base_url(),
  // and every other service address of the settings registry on a loopback
  // port this fake holds and never listens on: a settings object that points
  // the declared hosts at this fake and reaches nothing beyond the machine.
  app_config::Settings settings() const;
  const std::vector<Route>& file_routes() const;

  // This fake's instance of a registered service, or nullptr.
  StatefulService* service(std::string_view name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads one route file (exposed for the checks of the files themselves).
struct RouteFile {
  std::string service;
  std::map<std::string, std::string> settings;
  std::vector<Route> routes;
  // The routes' "fault" members by route name (route_faults.hpp): every
  // answer of the route has it unless a test or the control route replaces it.
  std::map<std::string, RouteOverride> faults;
};
RouteFile load_route_file(const std::filesystem::path& file, const std::filesystem::path& fixtures_dir);

}  // namespace tavelund::fakes
