#pragma once
// One HTTP client over libcurl: a user agent, connect and idle limits, TCP
// keep-alive and a share handle (connections, DNS, TLS sessions) used by
// every request made through it, from any thread. Only http and https, no
// redirects followed, certificates always checked (against `ca_file` when
// set, else the system store). Calls block the calling worker thread, so
// they are made from the task pool, never from the main thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace market {

struct HttpClientOptions {
  std::string name;  // "general" or "quote", for messages
  std::string user_agent;
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: libcurl's default
  std::chrono::seconds idle_timeout{90};                     // pooled idle connections
  std::chrono::seconds tcp_keepalive{30};
  std::string ca_file;  // PEM bundle; empty: the system store
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // The request's own limit over connecting, sending and reading; 0 = none.
  std::chrono::milliseconds timeout{0};
  // When set: a declared Content-Length above it is refused before any body
  // byte is read, and reading stops as soon as the bytes held exceed it.
  std::optional<std::uint64_t> body_cap;
  // A final head with a status from this up to 599 ends the transfer before
  // any body byte: outcome Status. 300 keeps redirect bodies unread too.
  long unread_status_from = 400;
  // The provider's character set, for the reason phrase of a head whose
  // Content-Type names none ("gbk" for the quote providers).
  std::string charset = "utf-8";
};

enum class HttpOutcome {
  Ok,        // a response with a status below 400 and its whole body
  Send,      // failed before a response head arrived (connect, TLS, send, wait, bad URL)
  Status,    // the head carried a status 400-599 (or from unread_status_from); the body is never read
  TooLarge,  // the body cap was crossed (declared or read)
  Read,      // failed while reading the body
};

struct HttpResponse {
  HttpOutcome outcome = HttpOutcome::Send;
  bool timed_out = false;  // the failure was this request's own time limit (any phase)
  std::string error;       // one-line description of the failure; empty on Ok
  long status = 0;
  // Reason phrase of the status line, decoded by the head's charset, else the
  // request's; empty when its bytes are not text in that charset.
  std::string reason;
  std::string content_type;  // Content-Type of the final head, as sent
  std::string body;
  std::chrono::steady_clock::duration elapsed{};
};

class HttpClient {
 public:
  // Throws std::runtime_error naming the client when it cannot be built.
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET. Never throws for network or protocol failures.
  HttpResponse get(const HttpRequest& request) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  struct Shared;
  HttpClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

// The standard reason phrase of a status ("Service Unavailable" for 503), for
// replies without one of their own (HTTP/2); nullptr for an unknown status.
const char* standard_reason_phrase(long status);

// Percent-encodes everything but the RFC 3986 unreserved characters, for a
// value put into a URL path segment or query.
std::string url_encode(std::string_view value);

// base + path + "?" + encoded key=value pairs joined by "&" (no "?" when empty).
std::string build_url(std::string_view base, std::string_view path,
                      const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace market
