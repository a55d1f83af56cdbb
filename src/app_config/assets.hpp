#pragma once
// The embedded front-end files: the page's build output, one brotli stream
// per file, compiled into the executable and served through the private
// scheme by the rules below.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/context.hpp"

namespace app_config {

class EmbeddedAssets {
 public:
  struct Stored {
    const unsigned char* data;
    std::size_t size;
  };

  EmbeddedAssets() = default;
  explicit EmbeddedAssets(std::map<std::string, Stored, std::less<>> files) : files_(std::move(files)) {}

  // The decompressed bytes of the file with this key ("/index.html",
  // "/assets/..."), or nothing when the key is absent or its stream does not
  // decode. Decompresses on every call.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const { return files_.count(key) != 0; }
  std::size_t size() const { return files_.size(); }
  const std::map<std::string, Stored, std::less<>>& files() const { return files_; }

 private:
  std::map<std::string, Stored, std::less<>> files_;
};

// The files compiled into this executable.
EmbeddedAssets embedded_assets();

// The content type served for a file name.
std::string content_type_for(std::string_view path);

// The path key a request URI resolves to before fallbacks ("/index.html" for
// the root); exposed for tests.
std::string request_path(std::string_view uri);

// Answers one request of the private scheme: the file, else the fallbacks to
// "<path>.html", "<path>/index.html" and "/index.html", else status 500.
framework::AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view uri);

}  // namespace app_config
