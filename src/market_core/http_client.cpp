/*
 * Performs blocking HTTP GETs through libcurl and sorts each result into ok, error status, too
 * large, or failed before or after the head. get() makes a new easy handle per request and
 * attaches it to the client's share, which keeps connections, DNS entries and TLS sessions between
 * requests. During the transfer on_header and on_body fill the response, and stop it by returning
 * 0 after setting a flag in Transfer. get() must test those flags before curl's result code,
 * because such a stop comes back as a plain write error.
 */
#include "market_core/http_client.hpp"

#include "market_core/charset.hpp"
#include "text/text.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <curl/curl.h>

namespace market {
namespace {

// The result is kept in a static, so a failed initialisation is not tried again: every later call
// throws the same error.
void init_curl_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw std::runtime_error(std::string("libcurl cannot be initialised: ") + curl_easy_strerror(result));
  }
}

// Line breaks become spaces and trailing spaces are dropped, so the text fits into a one-line
// error message.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// What one transfer saw, filled by the callbacks.
struct Transfer {
  // Both pointers refer to objects that outlive the transfer: the caller's request and the
  // response local to get().
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  // Set at the blank line that ends the final head, not an interim one. get() uses it to tell a
  // failed read from a failed send.
  bool head_complete = false;
  bool stopped_by_status = false;
  bool stopped_by_cap = false;
  // Empty when the head has no Content-Length that is a plain decimal number within range.
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool saw_content_type = false;
};

// libcurl calls this once per header line, with the status line and the closing blank line
// included. The data is not null-terminated, hence the string_view with a length. Returning
// anything but n aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  auto& r = *t.response;
  if (text::starts_with_ascii_nocase(line, "HTTP/")) {
    // A new head (an interim 1xx head comes before the final one).
    r.status = 0;
    r.reason.clear();
    r.content_type.clear();
    t.saw_content_type = false;
    t.content_length.reset();
    t.chunked = false;
    const auto first_space = line.find(' ');
    if (first_space != std::string_view::npos) {
      auto rest = line.substr(first_space + 1);
      long status = 0;
      std::size_t i = 0;
      // For "HTTP/1.1 404 Not Found" the loop stops after 404 and the rest, trimmed, is the
      // reason. A status line without a phrase leaves the reason empty.
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
        status = status * 10 + (rest[i] - '0');
        ++i;
      }
      r.status = status;
      r.reason = std::string(text::trim_header_text(rest.substr(i)));
    }
    return n;
  }
  if (text::trim_header_text(line).empty()) {
    // The transfer goes on without head_complete being set; the next status line resets what this
    // head left behind.
    if (r.status >= 100 && r.status < 200) return n;  // interim head
    t.head_complete = true;
    // With unread_status_from at 400, a 404 stops here while a 304 is read to its end. A status
    // above 599 is not stopped either.
    if (r.status >= t.request->unread_status_from && r.status <= 599) {
      t.stopped_by_status = true;
      return 0;  // never read an error body
    }
    // Refuses an oversized body before any of it is read. A chunked body is left to the count in
    // on_body, since Content-Length does not describe it.
    if (t.request->body_cap && !t.chunked && t.content_length &&
        *t.content_length > *t.request->body_cap) {
      t.stopped_by_cap = true;
      return 0;
    }
    return n;
  }
  if (text::starts_with_ascii_nocase(line, "content-type:")) {
    // The first Content-Type of the head counts.
    if (!t.saw_content_type) r.content_type = std::string(text::trim_header_text(line.substr(13)));
    // Set even when the value is empty, so a later Content-Type line cannot fill it in.
    t.saw_content_type = true;
  } else if (text::starts_with_ascii_nocase(line, "content-length:")) {
    const auto value = text::trim_header_text(line.substr(15));
    std::uint64_t length = 0;
    bool valid = !value.empty();
    for (char c : value) {
      // The bound is tested before the multiplication, so length * 10 + 9 still fits in 64 bits.
      // Once length is 1844674407370955161, one more digit makes the value invalid, and
      // content_length stays as it was.
      if (c < '0' || c > '9' || length > (UINT64_MAX - 9) / 10) {
        valid = false;
        break;
      }
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (valid) t.content_length = length;
  } else if (text::starts_with_ascii_nocase(line, "transfer-encoding:")) {
    t.chunked = text::trim_header_text(line.substr(18)).find("chunked") != std::string_view::npos;
  }
  return n;
}

// Called once per chunk as the body arrives. The cap is tested before the append, so the held body
// never exceeds it: with a cap of 10 and 8 bytes held, a chunk of 3 stops the transfer, while a
// chunk of 2 is still accepted.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  auto& body = t.response->body;
  if (t.request->body_cap) {
    // Saturating: held + chunk never wraps.
    const std::uint64_t held = body.size();
    const std::uint64_t sum = held > UINT64_MAX - n ? UINT64_MAX : held + n;
    if (sum > *t.request->body_cap) {
      t.stopped_by_cap = true;
      return 0;
    }
  }
  body.append(data, n);
  return n;
}

// A 503 gives "HTTP status server error (503 Service Unavailable)", or "HTTP status server error
// (503)" when the reason is empty.
std::string status_description(long status, const std::string& reason) {
  std::string kind = status < 400 ? "redirection" : status < 500 ? "client error" : "server error";
  std::string text = "HTTP status " + kind + " (" + std::to_string(status);
  if (!reason.empty()) text += " " + reason;
  return text + ")";
}

// The status line is the server's text: read by the charset its head names,
// else the provider's. A phrase that is not text in that charset is left out
// (callers put the standard phrase in its place) rather than shown garbled.
std::string reason_text(std::string_view bytes, std::string_view content_type, std::string_view provider_charset) {
  std::string text = message_text(bytes, content_type, provider_charset);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  // Only a U+FFFD that decoding introduced empties the phrase. If the raw bytes already contain
  // that character, the text is kept.
  if (text.find(kReplacement) != std::string::npos && bytes.find(kReplacement) == std::string_view::npos) return {};
  return text;
}

// A CR or LF would end the header line and begin another, and a NUL would cut the string short
// when it is passed on as a C string. get() applies this to names as well as values.
bool header_value_is_safe(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

// The curl share handle with one mutex for each kind of shared data. libcurl gets a raw pointer to
// this object for its lock callbacks, so the object must keep its address for as long as the share
// exists.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The access kind is ignored: std::mutex has a single mode, so readers also wait for one
  // another.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
  // The destructor body runs before the members are destroyed, so the mutexes still exist if the
  // cleanup calls the lock callbacks.
  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
};

// Any failure is thrown as a runtime_error that begins with the client's name. If a later step
// throws, the unique_ptr releases the share already made.
HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  const std::string who = options_.name.empty() ? "HTTP client" : options_.name + " client";
  try {
    init_curl_once();
  } catch (const std::exception& e) {
    throw std::runtime_error(who + " cannot be built: " + e.what());
  }
  if (!options_.ca_file.empty()) {
    // The file is opened only to report a bad path now, by name, instead of at the first TLS
    // connection. Its contents are not checked here.
    std::ifstream probe(options_.ca_file, std::ios::binary);
    if (!probe) {
      throw std::runtime_error(who + " cannot be built: CA file " + options_.ca_file +
                               " cannot be read");
    }
  }
  shared_ = std::make_unique<Shared>();
  shared_->share = curl_share_init();
  if (!shared_->share) throw std::runtime_error(who + " cannot be built: no share handle");
  // The callbacks and their user pointer are set before any data is shared, so libcurl has its
  // locks from the start.
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (curl_share_setopt(shared_->share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      throw std::runtime_error(who + " cannot be built: libcurl cannot share its caches");
    }
  }
}

// Defaulted here because the unique_ptr needs the complete Shared type to delete it.
HttpClient::~HttpClient() = default;

// Reports a failed transfer through outcome and error instead of throwing. Each call has its own
// easy handle and Transfer; calls on one client meet only in the share.
HttpResponse HttpClient::get(const HttpRequest& request) const {
  const auto started = std::chrono::steady_clock::now();
  HttpResponse response;
  Transfer transfer;
  transfer.request = &request;
  transfer.response = &response;

  CURL* curl = curl_easy_init();
  if (!curl) {
    response.error = "libcurl could not create a request";
    return response;
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    if (!header_value_is_safe(name) || !header_value_is_safe(value)) {
      // The header list and the handle are plain C resources, so this early return has to free
      // both itself.
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
      // The name may be the very part that contains a line break, so it is flattened before it
      // goes into the message.
      response.error = "invalid header " + one_line(name);
      return response;
    }
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }

  // libcurl writes its detailed message here during the transfer, so the buffer must live as long
  // as the handle. It starts empty, which lets the code below tell that no detail was given.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
  // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are not followed: a 3xx is returned to the caller, or stopped in on_header if
  // unread_status_from is that low.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  if (options_.connect_timeout) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout->count()));
  }
  // A zero or negative timeout sets no limit on the whole transfer.
  if (request.timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  // libcurl takes this age and the keepalive values in seconds, unlike the two millisecond
  // timeouts above.
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.idle_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.tcp_keepalive.count()));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.tcp_keepalive.count()));
  // libcurl does not copy the list, so it is freed only after the transfer has ended.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  response.elapsed = std::chrono::steady_clock::now() - started;
  // Decoded only now because the status line arrives before the Content-Type that may name its
  // charset.
  response.reason = reason_text(response.reason, response.content_type, request.charset);

  if (transfer.stopped_by_status) {
    response.outcome = HttpOutcome::Status;
    response.error = status_description(response.status, response.reason);
    response.body.clear();
    return response;
  }
  if (transfer.stopped_by_cap) {
    response.outcome = HttpOutcome::TooLarge;
    // body_cap has a value here, since the flag is set only after a test against it.
    response.error = "body larger than " + std::to_string(*request.body_cap) + " bytes";
    response.body.clear();
    return response;
  }
  // Ok means that the response arrived whole, not that its status is a 2xx: any status that
  // on_header let through ends here.
  if (rc == CURLE_OK) {
    response.outcome = HttpOutcome::Ok;
    return response;
  }
  response.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  // The split tells the caller whether the server had already answered when the transfer failed.
  response.outcome = transfer.head_complete ? HttpOutcome::Read : HttpOutcome::Send;
  response.error =
      message_text(one_line(errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc))));
  // Drops what was received before the failure, so a partial body is not taken for a whole one.
  response.body.clear();
  return response;
}

// Returns nullptr for a status outside the table, 306 for instance, so callers must test the
// result before using it as a string.
const char* standard_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

// Differs from form_urlencode in three bytes: a space becomes %20 instead of "+", "~" stays as it
// is, and "*" is encoded.
std::string url_encode(std::string_view value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

std::string build_url(std::string_view base, std::string_view path,
                      const std::vector<std::pair<std::string, std::string>>& query) {
  std::string url(base);
  url += path;
  // The base or path may already carry a query: "/q?a=1" with the pair b=2 becomes "/q?a=1&b=2",
  // while "/q" becomes "/q?b=2".
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : query) {
    url.push_back(sep);
    url += url_encode(key);
    url.push_back('=');
    url += url_encode(value);
    sep = '&';
  }
  return url;
}

}  // namespace market
