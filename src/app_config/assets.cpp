/*
 * Turns a request address into a reply that holds one embedded file, decompressed in memory.
 * serve_asset() has request_path() reduce the address to a key, tries that key and its fallbacks
 * through EmbeddedAssets::get(), and picks the content type from the key that matched. A file
 * whose stream does not decode counts as absent, so it too leads on to the next fallback.
 */
#include "app_config/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "text/utf8.hpp"

namespace app_config {
namespace {

// The variable is read once, on the first call; a later change to it has no effect.
bool debug_logging() {
  static const bool on = [] {
    const char* level = std::getenv("TAVELUND_LOG");
    return level && std::string_view(level) == "debug";
  }();
  return on;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "%41" into 4 * 16 + 1 = 65, the letter A. A percent sign without two hex digits after it
// stays as written. Decoded bytes can have any value, so the result goes through text::valid_utf8.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return text::valid_utf8(bytes);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
  const auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(it->second.size);
  std::array<unsigned char, 4096> buffer{};
  const unsigned char* const data = it->second.data;
  const std::size_t size = it->second.size;
  const unsigned char* next_in = data;
  std::size_t in_left = 0;
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_ERROR;
  while (true) {
    // The next piece is handed over only once the decoder has used up the last one; until then
    // next_in points at the unread rest.
    if (in_left == 0 && offset < size) {
      in_left = std::min<std::size_t>(buffer.size(), size - offset);
      next_in = data + offset;
      offset += in_left;
    }
    unsigned char* next_out = buffer.data();
    std::size_t out_left = buffer.size();
    result = BrotliDecoderDecompressStream(state, &in_left, &next_in, &out_left, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - out_left);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
    // The decoder wants more and nothing is left: without this exit a stream cut short would loop
    // forever.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && in_left == 0 && offset >= size) break;  // truncated
  }
  // Bytes after the end of the stream make it as damaged as a short one.
  const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && in_left == 0 && offset == size;
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view path) {
  struct Type {
    const char* suffix;
    const char* type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},        {".js", "text/javascript"},     {".mjs", "text/javascript"},
      {".css", "text/css"},          {".ttf", "font/ttf"},           {".otf", "font/otf"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},         {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},        {".ico", "image/x-icon"},
      {".json", "application/json"}, {".txt", "text/plain"},         {".wasm", "application/wasm"},
  };
  // The match is case-sensitive, so "A.PNG" gets the general type at the end.
  for (const auto& t : types) {
    if (ends_with(path, t.suffix)) return t.type;
  }
  return "application/octet-stream";
}

std::string request_path(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  // Remove the scheme root: scheme, "://", host.
  if (const auto sep = uri.find("://"); sep != std::string_view::npos) {
    const auto slash = uri.find('/', sep + 3);
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  if (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
  std::string path = percent_decode(uri);
  if (path.empty()) return "/index.html";
  // One leading slash is dropped and one put back, so the key starts with a slash whether or not
  // the address had one; the log line in serve_asset() relies on it when it skips the first
  // character.
  if (path.front() == '/') path.erase(0, 1);
  return "/" + path;
}

framework::AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view uri) {
  const std::string key = request_path(uri);
  std::string served = key;
  std::optional<std::string> body = assets.get(key);
  if (!body) {
    for (const std::string& candidate : {key + ".html", key + "/index.html"}) {
      if ((body = assets.get(candidate))) {
        served = candidate;
        break;
      }
    }
  }
  if (!body) {
    if (debug_logging()) std::fprintf(stderr, "[assets] Asset `%s` not found; fallback to index.html\n", key.c_str() + 1);
    // An unknown path gets the index page with status 200, and `served` changes too so that the
    // content type is the page's.
    served = "/index.html";
    body = assets.get(served);
  }
  if (!body) {
    return {500, "text/plain; charset=utf-8", "asset not found: " + key + " (and no index.html to fall back to)", {}};
  }
  return {200, content_type_for(served), std::move(*body), {{"Access-Control-Allow-Origin", framework::kOrigin}}};
}

}  // namespace app_config
