#include "fakes/http_fake.hpp"

#include "fakes/route_faults.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app_config/setting_registry.hpp"

#ifndef TAVELUND_FAKES_DIR
// A relative path, so this fallback works only when the program runs from the root of the source
// tree.
#define TAVELUND_FAKES_DIR "tests/fakes"
#endif

namespace tavelund::fakes {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be; hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The search goes on after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The accepted socket that serves the peer (remote port) on our local port.
int find_connection_fd(int local_port, int remote_port) {
  // The handler knows the two ports of a connection but not its descriptor, so the process's open
  // descriptors are searched through Linux's /proc.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    // Fails for files and pipes, which are passed over.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
    len = sizeof peer;
    // Fails for sockets with no peer, such as the listening one.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    // Both ports must fit, in this order: a client in the same process holds the other end with
    // the ports swapped, say 50000 to 8080 where the server's end is 8080 to 50000.
    if (ntohs(local.sin_port) == local_port && ntohs(peer.sin_port) == remote_port) return fd;
  }
  return -1;
}

// Ends the connection under the server's feet: the descriptor is swapped for
// a fresh unconnected socket (so the server's own later close stays safe),
// which closes the connection, with a reset when asked.
void drop_connection(int fd, bool reset) {
  if (fd < 0) return;
  if (reset) {
    // Lingering for zero seconds makes the close send a reset instead of the normal end of the
    // stream.
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  }
  const int fresh = socket(AF_INET, SOCK_STREAM, 0);
  if (fresh < 0) return;
  // dup2 closes the connection and puts the new socket under the same number in one step, so no
  // other thread can be given that number in between.
  dup2(fresh, fd);
  close(fresh);
}

struct ServiceEntry {
  std::string name;
  StatefulServiceFactory factory;
};

// Made on first use, so a registration that runs during static initialisation finds it ready
// whatever the order of the source files.
std::vector<ServiceEntry>& service_registry() {
  static std::vector<ServiceEntry> registry;
  return registry;
}

}  // namespace

// The constant result lets a call initialise a static variable and so run before main. A fake
// takes the services registered when it is built; later ones are not added to it.
bool register_stateful_service(std::string name, StatefulServiceFactory factory) {
  service_registry().push_back({std::move(name), std::move(factory)});
  return true;
}

// Ignores case, as HTTP header names do. A missing header and an empty one both give an empty
// text.
std::string ServiceRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

// Unlike header(), the name must match in case; a missing parameter gives an empty text.
std::string ServiceRequest::param(std::string_view name) const {
  const auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

std::string Hit::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

// Turns one JSON file into routes, settings and faults, and throws on the first thing that does
// not fit. Faults are kept apart from the routes, keyed by route name, so that a run-time override
// can take their place.
RouteFile load_route_file(const std::filesystem::path& file, const std::filesystem::path& fixtures_dir) {
  const auto where = file.filename().string();
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(read_file(file));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(where + ": " + e.what());
  }
  if (!doc.is_object() || !doc.contains("service") || !doc["service"].is_string()) {
    throw std::runtime_error(where + ": needs a \"service\" text");
  }
  RouteFile out;
  out.service = doc["service"].get<std::string>();
  if (doc.contains("settings")) {
    for (const auto& [key, value] : doc["settings"].items()) {
      if (!value.is_string()) throw std::runtime_error(where + ": setting " + key + " must be a text");
      out.settings[key] = value.get<std::string>();
    }
  }
  if (!doc.contains("routes") || !doc["routes"].is_array()) {
    throw std::runtime_error(where + ": needs a \"routes\" array");
  }
  for (const auto& r : doc["routes"]) {
    Route route;
    route.service = out.service;
    try {
      route.name = r.at("name").get<std::string>();
      route.path = r.at("path").get<std::string>();
      route.method = r.value("method", std::string("GET"));
      route.status = r.value("status", 200);
      route.cors = r.value("cors", false);
      if (r.contains("query")) {
        // Values must be JSON texts: a bare number throws here and is reported with the route's
        // name.
        for (const auto& [key, value] : r["query"].items()) route.query[key] = value.get<std::string>();
      }
      if (r.contains("headers")) {
        for (const auto& [key, value] : r["headers"].items()) {
          route.headers.emplace_back(key, value.get<std::string>());
        }
      }
      // Each contains() counts as 0 or 1: body with bodyFile gives 2 and is refused, none gives 0
      // and leaves the body empty.
      const int bodies = r.contains("body") + r.contains("bodyJson") + r.contains("bodyFile");
      if (bodies > 1) throw std::runtime_error("only one of body, bodyJson, bodyFile");
      if (r.contains("body")) route.body = r["body"].get<std::string>();
      if (r.contains("bodyJson")) route.body = r["bodyJson"].dump();
      if (r.contains("bodyFile")) {
        const std::filesystem::path rel = r["bodyFile"].get<std::string>();
        // Normalising first catches hidden climbs: "a/../../x" becomes "../x" and is refused,
        // while "a/../x" becomes "x" and passes.
        if (rel.is_absolute() || rel.lexically_normal().string().starts_with("..")) {
          throw std::runtime_error("bodyFile must stay inside fixtures/" + out.service);
        }
        route.body = read_file(fixtures_dir / out.service / rel);
      }
      if (r.contains("fault")) out.faults[route.name] = route_fault_from_json(r["fault"]);
    } catch (const std::exception& e) {
      // The name is still empty when reading it was what failed; "?" stands in for it.
      throw std::runtime_error(where + ": route " + (route.name.empty() ? "?" : route.name) + ": " + e.what());
    }
    // Request paths start with a slash, so a route without one could not match. The check sits
    // after the try block, so its message is not wrapped a second time.
    if (route.path.empty() || route.path.front() != '/') {
      throw std::runtime_error(where + ": route " + route.name + ": path must start with /");
    }
    out.routes.push_back(std::move(route));
  }
  return out;
}

namespace {

// A loopback port bound and never listened on, for as long as it lives: a
// connection to it is refused at once, and no other program takes it meanwhile.
class ClosedPort {
 public:
  // The address asks for port 0, so the kernel picks a free port and getsockname tells which one.
  ClosedPort() {
    // Close-on-exec keeps a program started from this process from inheriting the socket and
    // holding the port.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      // The destructor does not run when a constructor throws, so the descriptor is closed here.
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot hold a closed loopback port");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The closed port in the shape of a registered address: its scheme and path, or host:port.
std::string closed_address(const app_config::SettingEntry& entry, int port) {
  const std::string at = "127.0.0.1:" + std::to_string(port);
  if (entry.kind == app_config::SettingKind::host_port) return at;
  const std::string_view url = entry.fallback;
  const auto host = url.find("://") + 3;
  const auto path = url.find('/', host);
  return std::string(url.substr(0, host)) + at + std::string(path == std::string_view::npos ? "" : url.substr(path));
}

// Decides which registry entries settings() fills in. An address kind that is not listed here
// would be left out of the settings.
bool is_address(app_config::SettingKind kind) {
  return kind == app_config::SettingKind::https_url || kind == app_config::SettingKind::origin ||
         kind == app_config::SettingKind::host_port;
}

}  // namespace

// Has two locks so that a handler sleeping in wait() holds only stop_mutex's condition, not the
// mutex that other requests need for routes and hits.
struct HttpFake::Impl {
  std::unique_ptr<httplib::Server> server_owner;
  bool tls = false;
  std::thread thread;
  int port = 0;
  // Where every service address that no route file declares points.
  ClosedPort closed_port;
  // Sorted by file name, then in the order within the file; the first match wins.
  std::vector<Route> file_routes;
  // Values may still hold "{base}", since the port is not known when they are loaded; settings()
  // replaces it.
  std::map<std::string, std::string> declared_settings;
  std::vector<std::pair<std::string, std::unique_ptr<StatefulService>>> services;

  mutable std::mutex mutex;
  std::vector<Route> test_routes;  // newest last
  // Faults set at run time, by route name. An entry here replaces the file's fault as a whole; the
  // two are not merged.
  std::map<std::string, RouteOverride> overrides;
  std::map<std::string, RouteOverride> file_faults;
  // Grows with each recorded request until clear_hits().
  std::vector<Hit> hits;

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Waits for `d`, or less when the fake is stopping. False when stopping.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(stop_mutex);
    // wait_for returns the predicate's value, so a spurious wake-up does not cut the wait short,
    // and a fake that is already stopping does not wait at all.
    return !stop_cv.wait_for(lock, d, [this] { return stopping; });
  }

  // The path must be equal, but the query need only contain the route's pairs: a route with a=1
  // matches "?a=1&b=2" and not "?a=2". HEAD is served by GET routes.
  static bool matches(const Route& route, const httplib::Request& req, bool any_method) {
    if (route.path != req.path) return false;
    if (!any_method && !iequals(route.method, req.method) &&
        !(req.method == "HEAD" && iequals(route.method, "GET"))) {
      return false;
    }
    for (const auto& [key, value] : route.query) {
      const auto it = req.params.find(key);
      if (it == req.params.end() || it->second != value) return false;
    }
    return true;
  }

  // Returns a copy, because a test may add routes and move the list's storage while the answer is
  // being made.
  std::optional<Route> find(const httplib::Request& req, bool any_method) const {
    std::lock_guard lock(mutex);
    // Newest first, so a test can shadow an earlier route, and any file route, by adding another
    // for the same request.
    for (auto it = test_routes.rbegin(); it != test_routes.rend(); ++it) {
      if (matches(*it, req, any_method)) return *it;
    }
    for (const auto& route : file_routes) {
      if (matches(route, req, any_method)) return route;
    }
    return std::nullopt;
  }

  StatefulService* service_for(const std::string& path) const {
    for (const auto& [name, service] : services) {
      const auto prefix = service->prefix();
      // The slash check keeps prefixes to whole segments: "/api" takes "/api" and "/api/x" but not
      // "/apix".
      if (path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '/')) return service.get();
    }
    return nullptr;
  }

  void answer_from_service(StatefulService& service, const httplib::Request& req, httplib::Response& res) {
    ServiceRequest request;
    request.method = req.method;
    request.path = req.path;
    // The raw text after the question mark, still encoded; the parameters copied below come from
    // httplib's parsing.
    if (const auto q = req.target.find('?'); q != std::string::npos) request.query = req.target.substr(q + 1);
    for (const auto& [key, value] : req.params) request.params.emplace(key, value);
    for (const auto& [key, value] : req.headers) {
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
      request.headers.emplace(key, value);
    }
    request.body = req.body;
    // Lets a service pause without holding up the end of the fake: the call returns false as soon
    // as the fake stops.
    request.wait = [this](std::chrono::milliseconds d) { return wait(d); };
    ServiceReply reply = service.handle(request);
    res.status = reply.status;
    std::string content_type = "application/json; charset=utf-8";
    for (const auto& [key, value] : reply.headers) {
      if (iequals(key, "Content-Type")) content_type = value;
    }
    const bool streamed = static_cast<bool>(reply.stream);
    if (streamed) {
      // httplib calls the provider after this method has returned and `reply` is gone, so the
      // lambda must own the stream.
      auto stream = std::move(reply.stream);
      res.set_chunked_content_provider(content_type, [stream](size_t, httplib::DataSink& sink) {
        // One call sends the whole stream. The callback returns false when a chunk cannot be
        // written, which tells the service that the client has gone.
        stream([&sink](std::string_view chunk) { return sink.write(chunk.data(), chunk.size()); });
        sink.done();
        return true;
      });
    } else {
      res.body = std::move(reply.body);
    }
    // Setting a provider has already added a type, and httplib's header map allows duplicates, so
    // the old entry goes before the reply's headers are added.
    res.headers.erase("Content-Type");
    bool typed = false;
    for (const auto& [key, value] : reply.headers) {
      typed = typed || iequals(key, "Content-Type");
      res.headers.emplace(key, value);
    }
    // The default type is added only to a reply that names none and has a body.
    if (!typed && (!res.body.empty() || streamed)) res.headers.emplace("Content-Type", content_type);
  }

  // The faults' control route (not recorded as a hit):
  // POST /_fake/faults {"route": name, "fault": {...}} sets a route's fault,
  // DELETE /_fake/faults[?route=name] forgets one or all, GET lists them.
  void control_faults(const httplib::Request& req, httplib::Response& res) {
    const auto answer = [&res](int status, const nlohmann::json& body) {
      res.status = status;
      res.set_content(body.dump(), "application/json; charset=utf-8");
    };
    // Held for the whole call, so the helpers of HttpFake that take the same lock, such as
    // set_override, must not be called from here.
    std::lock_guard lock(mutex);
    if (req.method == "GET") {
      nlohmann::json all = nlohmann::json::object();
      for (const auto& [name, fault] : overrides) all[name] = route_fault_to_json(fault);
      return answer(200, {{"faults", all}});
    }
    if (req.method == "DELETE") {
      // Removing an unknown name is not an error. A fault from the route file applies again once
      // its override is gone.
      if (req.has_param("route")) overrides.erase(req.get_param_value("route"));
      else overrides.clear();
      return answer(200, nlohmann::json::object());
    }
    if (req.method != "POST") return answer(405, {{"error", "GET, POST or DELETE"}});
    // With exceptions off, bad JSON yields a discarded value, which is not an object and so gets
    // the 400 below.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("route") || !body["route"].is_string()) {
      return answer(400, {{"error", "expected {\"route\": name, \"fault\": {...}}"}});
    }
    const auto name = body["route"].get<std::string>();
    const auto known = [&name](const Route& r) { return r.name == name; };
    if (std::none_of(file_routes.begin(), file_routes.end(), known) &&
        std::none_of(test_routes.begin(), test_routes.end(), known)) {
      return answer(404, {{"error", "no route named " + name}});
    }
    try {
      // The right side is evaluated first, so a fault that cannot be read leaves an earlier
      // override as it was.
      overrides[name] = route_fault_from_json(body.value("fault", nlohmann::json::object()));
    } catch (const std::exception& e) {
      return answer(400, {{"error", e.what()}});
    }
    answer(200, {{"route", name}, {"fault", route_fault_to_json(overrides[name])}});
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/_fake/faults") return control_faults(req, res);
    Hit hit;
    // Taken before any delay, so the times of hits show when requests came, not when they were
    // answered.
    hit.received_at = std::chrono::steady_clock::now();
    hit.method = req.method;
    hit.path = req.path;
    if (const auto q = req.target.find('?'); q != std::string::npos) hit.query = req.target.substr(q + 1);
    for (const auto& [key, value] : req.headers) {
      // httplib adds the peer's address as a header of its own.
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
      hit.headers.emplace(key, value);
    }

    const bool preflight = req.method == "OPTIONS";
    // A preflight asks on behalf of another method, so the route is looked up by path and query
    // alone. A route without cors then counts as not found.
    auto route = find(req, preflight);
    if (preflight && route && !route->cors) route.reset();
    if (route) hit.route = route->name;
    RouteOverride override;
    {
      std::lock_guard lock(mutex);
      // Recorded before delays and faults, so a dropped or stalled request still counts, and a
      // client that has its answer can rely on the hit being there.
      hits.push_back(hit);
      if (route) {
        // Copied under the lock: a fault changed while this answer is being made affects later
        // requests only.
        if (const auto it = file_faults.find(route->name); it != file_faults.end()) override = it->second;
        if (const auto it = overrides.find(route->name); it != overrides.end()) override = it->second;
      }
    }

    if (!route) {
      if (auto* service = service_for(req.path)) {
        answer_from_service(*service, req, res);
        return;
      }
      res.status = 404;
      res.set_content("no fake route for " + req.method + " " + req.target, "text/plain; charset=utf-8");
      return;
    }
    // Answered before the faults are looked at, so a delay or drop falls on the real request that
    // follows.
    if (preflight) {
      res.status = 204;
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
      const auto asked = req.get_header_value("Access-Control-Request-Headers");
      res.set_header("Access-Control-Allow-Headers", asked.empty() ? "*" : asked);
      res.set_header("Access-Control-Max-Age", "600");
      return;
    }

    // A stop during the delay gives up the answer, so the handler thread can end.
    if (override.delay_before_headers.count() > 0 && !wait(override.delay_before_headers)) return;
    if (override.drop != Drop::None) {
      // Whatever the server writes after this return goes to the unconnected socket and does not
      // reach the client.
      drop_connection(find_connection_fd(req.local_port, req.remote_port), override.drop == Drop::Reset);
      return;
    }

    std::vector<std::pair<std::string, std::string>> headers = route->headers;
    for (const auto& header : override.headers) {
      // (A structured binding cannot be captured by every compiler the tests build with.)
      std::erase_if(headers, [&](const auto& h) { return iequals(h.first, header.first); });
      headers.push_back(header);
    }
    // Checked after the fault's headers are merged, so a route or a fault can give an origin of
    // its own.
    if (route->cors && std::none_of(headers.begin(), headers.end(), [](const auto& h) {
          return iequals(h.first, "Access-Control-Allow-Origin");
        })) {
      headers.emplace_back("Access-Control-Allow-Origin", "*");
    }
    std::string content_type;
    for (const auto& [key, value] : headers) {
      if (iequals(key, "Content-Type")) content_type = value;
    }

    res.status = override.status.value_or(route->status);
    std::string body = override.body.value_or(route->body);
    // One body fault applies at most: a stall comes before a truncation, and a truncation before
    // chunking.
    if (override.stall_after_headers) {
      const auto stall = *override.stall_after_headers;
      const auto length = body.size();
      // The full length is announced and the headers go out, then nothing follows until the stall
      // is over.
      res.set_content_provider(length, content_type, [this, stall](size_t, size_t, httplib::DataSink&) {
        wait(stall);
        return false;  // the body never comes: the connection is closed
      });
    } else if (override.truncate_after) {
      auto shared = std::make_shared<std::string>(std::move(body));
      // A body of 100 bytes with a limit of 30 announces 100 and sends 30. The cap keeps a limit
      // beyond the end from reading past the body.
      const std::size_t sent = std::min(*override.truncate_after, shared->size());
      res.set_content_provider(shared->size(), content_type,
                               [shared, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < sent && !sink.write(shared->data() + offset, sent - offset)) return false;
                                 return false;  // the rest never comes: the connection is closed
                               });
    } else if (override.chunked) {
      // A size of 0 would send nothing and never move the offset forward, so it counts as 1.
      const std::size_t chunk = std::max<std::size_t>(1, *override.chunked);
      auto shared = std::make_shared<std::string>(std::move(body));
      // Called again with a growing offset: 10 bytes in chunks of 4 go out as 4, 4 and 2, and the
      // next call ends the body. The shared pointer keeps the text alive after handle() returns.
      res.set_chunked_content_provider(content_type, [shared, chunk](size_t offset, httplib::DataSink& sink) {
        if (offset >= shared->size()) {
          sink.done();
          return true;
        }
        const auto n = std::min(chunk, shared->size() - offset);
        return sink.write(shared->data() + offset, n);
      });
    } else {
      res.body = std::move(body);
    }
    res.headers.erase("Content-Type");
    for (const auto& [key, value] : headers) res.headers.emplace(key, value);
  }
};

HttpFake::HttpFake(std::filesystem::path routes_dir, int port, bool tls)
    : HttpFake(std::move(routes_dir), port,
               tls ? std::optional<TlsFiles>(TlsFiles{default_fixtures_dir() / "tls" / "loopback.crt",
                                                      default_fixtures_dir() / "tls" / "loopback.key"})
                   : std::nullopt) {}

HttpFake::HttpFake(std::filesystem::path routes_dir, int port, std::optional<TlsFiles> tls)
    : impl_(std::make_unique<Impl>()) {
  // Writing to a connection the client has closed would otherwise end the process. The setting
  // holds for the whole process, not just this fake.
  std::signal(SIGPIPE, SIG_IGN);
  const auto fixtures_dir = routes_dir.parent_path() / "fixtures";
  std::vector<std::filesystem::path> files;
  // A missing folder is no error: the fake then starts without file routes.
  if (std::filesystem::is_directory(routes_dir)) {
    for (const auto& entry : std::filesystem::directory_iterator(routes_dir)) {
      if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
  }
  // Directory order is not specified; sorting makes the choice between matching routes, and
  // between repeated settings, the same on each run.
  std::sort(files.begin(), files.end());
  std::set<std::string> names;
  for (const auto& file : files) {
    auto loaded = load_route_file(file, fixtures_dir);
    for (auto& [key, value] : loaded.settings) impl_->declared_settings[key] = value;
    for (auto& [name, fault] : loaded.faults) impl_->file_faults[name] = std::move(fault);
    for (auto& route : loaded.routes) {
      // Faults and hits are keyed by route name, so a name may appear only once across all the
      // files.
      if (!names.insert(route.name).second) {
        throw std::runtime_error(file.filename().string() + ": route name " + route.name + " is used twice");
      }
      impl_->file_routes.push_back(std::move(route));
    }
  }

  for (const auto& entry : service_registry()) {
    auto service = entry.factory();
    // try_emplace keeps what is there, so a route file's setting wins over a service's.
    for (const auto& [key, value] : service->settings()) impl_->declared_settings.try_emplace(key, value);
    impl_->services.emplace_back(entry.name, std::move(service));
  }

  impl_->tls = tls.has_value();
  if (tls) {
    impl_->server_owner = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->private_key.c_str());
    if (!impl_->server_owner->is_valid()) throw std::runtime_error("the TLS fake cannot load its certificate");
  } else {
    impl_->server_owner = std::make_unique<httplib::Server>();
  }
  auto& server = *impl_->server_owner;
  // A connection holds a pool thread while it is open, also when its answer is delayed or stalled,
  // so the pool has room for many at once. httplib owns and deletes the pool.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_max_count(100);
  server.set_read_timeout(std::chrono::seconds(5));
  // Answer at once rather than after the peer's delayed ACK: keep-alive
  // requests would otherwise wait about 40 ms each.
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(8 * 1024 * 1024);
  // The raw pointer stays valid because the destructor joins the listener before Impl is freed.
  const auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  // The pattern takes every path, which leaves the matching to handle(). httplib sends HEAD
  // requests to the GET handlers too.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);

  // Bound here rather than on the thread, so the port is known and a failure can be thrown to the
  // caller. A failed bind leaves 0 or -1, which the check below catches.
  if (port == 0) {
    impl_->port = server.bind_to_any_port("127.0.0.1");
  } else if (server.bind_to_port("127.0.0.1", port)) {
    impl_->port = port;
  }
  if (impl_->port <= 0) throw std::runtime_error("the fake HTTP server cannot listen on 127.0.0.1");
  // listen_after_bind blocks until the server stops, so it gets a thread; the constructor returns
  // once the server reports that it is running.
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpFake::~HttpFake() {
  {
    std::lock_guard lock(impl_->stop_mutex);
    impl_->stopping = true;
  }
  // Must come before the join: the listener waits for its handlers, and one asleep in a long stall
  // would hold it for the full time.
  impl_->stop_cv.notify_all();
  impl_->server_owner->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::filesystem::path HttpFake::default_routes_dir() {
  return std::filesystem::path(TAVELUND_FAKES_DIR) / "routes";
}

std::filesystem::path HttpFake::default_fixtures_dir() {
  return std::filesystem::path(TAVELUND_FAKES_DIR) / "fixtures";
}

int HttpFake::port() const { return impl_->port; }

std::string HttpFake::base_url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

// The test certificate is self-signed, so the file the server presents is also the one a client
// must trust.
std::filesystem::path HttpFake::tls_ca_file() { return default_fixtures_dir() / "tls" / "loopback.crt"; }

// Names are not checked for duplicates here; routes that share a name share its overrides and
// hits.
void HttpFake::add_route(Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->test_routes.push_back(std::move(route));
}

void HttpFake::set_override(const std::string& route_name, RouteOverride override) {
  std::lock_guard lock(impl_->mutex);
  impl_->overrides[route_name] = std::move(override);
}

// Faults that came from the route files stay and apply again.
void HttpFake::clear_overrides() {
  std::lock_guard lock(impl_->mutex);
  impl_->overrides.clear();
}

// A copy, so the caller can go through it while new requests are being recorded.
std::vector<Hit> HttpFake::hits() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hits;
}

std::vector<Hit> HttpFake::hits_for(std::string_view route_name) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Hit> out;
  for (const auto& hit : impl_->hits) {
    if (hit.route == route_name) out.push_back(hit);
  }
  return out;
}

void HttpFake::clear_hits() {
  std::lock_guard lock(impl_->mutex);
  impl_->hits.clear();
}

app_config::Settings HttpFake::settings() const {
  app_config::Settings settings;
  for (const auto& [key, value] : impl_->declared_settings) {
    settings.values[key] = replace_all(value, "{base}", base_url());
  }
  for (const auto& entry : app_config::setting_registry()) {
    if (!is_address(entry.kind)) continue;
    // Declared values are kept; the remaining addresses go to the closed port, so a client using
    // them is refused and does not reach a real host.
    settings.values.try_emplace(std::string(entry.key), closed_address(entry, impl_->closed_port.port()));
  }
  return settings;
}

const std::vector<Route>& HttpFake::file_routes() const { return impl_->file_routes; }

// Null for an unknown name. The fake owns the service, so the pointer must not be used after the
// fake is gone.
StatefulService* HttpFake::service(std::string_view name) const {
  for (const auto& [entry_name, service] : impl_->services) {
    if (entry_name == name) return service.get();
  }
  return nullptr;
}

}  // namespace tavelund::fakes
