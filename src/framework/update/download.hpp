#pragma once
// Fetches one https resource into memory for the updater: certificates
// always checked (against `ca_file` when given), no redirects, a size cap
// enforced while the bytes arrive. Runs on the calling (worker) thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace framework::update {

struct DownloadOptions {
  std::string ca_file;  // PEM bundle; empty: the system store
  std::size_t max_bytes = 0;
  long connect_timeout_seconds = 15;
  // Told once before the first chunk (the announced length, if any), then
  // of every chunk's length.
  std::function<void(std::optional<std::uint64_t> content_length)> on_started;
  std::function<void(std::size_t chunk_length)> on_chunk;
};

// The body of a 200 answer. Throws std::runtime_error whose text says
// "network error", "too large" or the HTTP status.
std::string download(const std::string& url, const DownloadOptions& options);

}  // namespace framework::update
