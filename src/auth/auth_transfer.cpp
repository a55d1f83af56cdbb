/*
 * Runs one blocking libcurl exchange and sorts its end into Ok, Build, Send or Read.
 * perform_transfer sets up the handle, and during curl_easy_perform the two callbacks fill the
 * result through a shared Progress on its stack. on_header tracks the status, content type and end
 * of the head, while on_body gathers bytes up to the cap. Afterwards the Progress flags, read
 * together with libcurl's code, decide the outcome, because that code alone does not tell a
 * refused size from another write failure.
 */
#include "auth/auth_transfer.hpp"

#include "text/text.hpp"

#include <mutex>
#include <string_view>

#include <curl/curl.h>

namespace auth {
namespace {

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The explicit length 3 keeps the NUL in the search set; built from the literal alone, the view
// would end before it.
bool safe_header_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// State shared by both callbacks for one transfer. It has to outlive curl_easy_perform, and a cap
// of 0 means no limit.
struct Progress {
  TransferResult* result = nullptr;
  std::size_t cap = 0;
  bool head_complete = false;
  bool over_cap = false;
  bool saw_content_type = false;
};

// libcurl calls this once for each header line, the status line and the closing blank line
// included. Returning anything but the line's length aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& p = *static_cast<Progress*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  auto& r = *p.result;
  // A new status line starts a new head, so what an earlier one left, such as a 100 before the
  // final 200, is dropped. "HTTP/1.1 404 Not Found" gives 404.
  if (text::starts_with_ascii_nocase(line, "HTTP/")) {
    r.status = 0;
    r.content_type.clear();
    p.saw_content_type = false;
    if (const auto space = line.find(' '); space != std::string_view::npos) {
      long status = 0;
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i) {
        status = status * 10 + (line[i] - '0');
      }
      r.status = status;
    }
    return n;
  }
  if (text::trim_header_text(line).empty()) {
    // An interim head does not count as the reply's, so a connection lost after a 100 is still
    // reported as Send.
    if (r.status >= 100 && r.status < 200) return n;  // an interim head
    p.head_complete = true;
    return n;
  }
  if (text::starts_with_ascii_nocase(line, "content-type:") && !p.saw_content_type) {
    r.content_type = std::string(text::trim_header_text(line.substr(13)));
    p.saw_content_type = true;
  } else if (text::starts_with_ascii_nocase(line, "content-length:") && p.cap > 0) {
    std::size_t length = 0;
    bool valid = true;
    for (char c : text::trim_header_text(line.substr(15))) {
      // Testing the length before adding the next digit keeps the number from overflowing. With a
      // cap of 4194304, "50000000" stops at its eighth digit with length 5000000, which is already
      // too large. A character that is not a digit makes the header ignored, and on_body still
      // guards the size.
      if (c < '0' || c > '9' || length > p.cap) {
        valid = c >= '0' && c <= '9';
        break;
      }
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (valid && length > p.cap) {
      p.over_cap = true;
      p.head_complete = true;
      return 0;  // refused before a body byte is read
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& p = *static_cast<Progress*>(user);
  const size_t n = size * count;
  auto& body = p.result->body;
  // Compares with the room left instead of adding sizes, which could wrap. With a cap of 10 and 8
  // bytes held, a chunk of 2 fits and a chunk of 3 is refused whole.
  if (p.cap > 0 && n > p.cap - std::min(p.cap, body.size())) {
    p.over_cap = true;
    return 0;
  }
  body.append(data, n);
  return n;
}

// The first call's result is kept for the process, so a failed global init is not tried again and
// later calls report the same error.
bool init_curl_once(std::string& error) {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) error = curl_easy_strerror(result);
  return result == CURLE_OK;
}

}  // namespace

TransferResult perform_transfer(const TransferRequest& request) {
  TransferResult result;
  if (!init_curl_once(result.error)) {
    result.outcome = TransferOutcome::Build;
    return result;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.outcome = TransferOutcome::Build;
    result.error = "libcurl could not create a handle";
    return result;
  }

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    if (!safe_header_text(name) || !safe_header_text(value)) {
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
      result.outcome = TransferOutcome::Send;
      result.error = "header " + one_line(name) + " holds a line break";
      return result;
    }
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // libcurl adds "Expect: 100-continue" to large bodies; the service never asks for it.
  headers = curl_slist_append(headers, "Expect:");

  Progress progress;
  progress.result = &result;
  progress.cap = request.body_cap;
  // libcurl writes here during the transfer, so the buffer must live until the handle is cleaned
  // up. It stays empty when libcurl has no detail to give.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.allow_plain_http ? "http,https" : "https");
  // A followed redirect would carry the bearer header to another address.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &progress);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &progress);
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // CURLOPT_POSTFIELDS keeps the pointer without copying, so the request must stay unchanged
    // until the transfer ends. The custom method name above lets PUT use the same path, and the
    // explicit size keeps bytes after a NUL.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  // Tested before rc, since a callback's refusal reaches rc only as a general write error.
  if (progress.over_cap) {
    result.outcome = TransferOutcome::Read;
    result.error = "reply body larger than " + std::to_string(request.body_cap) + " bytes";
    result.body.clear();
    return result;
  }
  // An HTTP error status such as 401 also lands here, because CURLOPT_FAILONERROR is not set.
  if (rc == CURLE_OK) {
    result.outcome = TransferOutcome::Ok;
    return result;
  }
  result.outcome = progress.head_complete ? TransferOutcome::Read : TransferOutcome::Send;
  result.error = one_line(errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  result.body.clear();
  return result;
}

}  // namespace auth
