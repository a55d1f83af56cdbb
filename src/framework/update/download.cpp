/*
 * Fetches an https address with one blocking curl transfer and returns the body. While
 * curl_easy_perform runs, on_data gathers the bytes in a Transfer on download's stack, enforces
 * the cap and reports progress through announce and on_chunk. Only afterwards are the outcomes
 * sorted out, in order: too large, network failure, wrong status, success.
 */
#include "framework/update/download.hpp"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

#include "framework/update/manifest.hpp"

namespace framework::update {
namespace {

struct Transfer {
  const DownloadOptions* options = nullptr;
  CURL* curl = nullptr;
  std::string body;
  bool started = false;
  bool too_large = false;
};

// Runs on_started at most once. curl gives a length of -1 when the server named none, which
// becomes nullopt.
void announce(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (!t.options->on_started) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.options->on_started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // The body of another status is gathered too but not reported, so progress is never shown for an
  // error page.
  if (status == 200) announce(t);
  // Returning fewer bytes than were given makes curl stop with a write error; too_large keeps the
  // real reason for download.
  if (t.body.size() + n > t.options->max_bytes) {
    t.too_large = true;
    return 0;  // aborts the transfer
  }
  t.body.append(data, n);
  if (status == 200 && t.options->on_chunk) t.options->on_chunk(n);
  return n;
}

}  // namespace

std::string download(const std::string& url, const DownloadOptions& options) {
  if (!is_https_url(url)) throw std::runtime_error("the update address must use a secure protocol like `https`");
  // A static local, so curl's global setup runs once per process even with several threads here,
  // and a failure is remembered.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) throw std::runtime_error("network error: the HTTP client did not start");
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("network error: the HTTP client did not start");

  Transfer t;
  t.options = &options;
  t.curl = curl.get();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect therefore arrives as its own 3xx status and fails the test for 200.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
  // A stalled transfer ends rather than holding the update forever.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  // Ends the transfer early when the announced length is over the cap; on_data covers answers that
  // announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Tavelund-Updater");

  const CURLcode result = curl_easy_perform(c);
  // Comes before the general test, which would report the abort from on_data as a mere write
  // error.
  if (t.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    throw std::runtime_error("the update download is too large (more than " + std::to_string(options.max_bytes) +
                             " bytes)");
  }
  if (result != CURLE_OK) throw std::runtime_error(std::string("network error: ") + curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) throw std::runtime_error("network error: " + url + " answered HTTP status " + std::to_string(status));
  // Has an effect only for an empty body, where on_data had nothing to announce.
  announce(t);
  return std::move(t.body);
}

}  // namespace framework::update
