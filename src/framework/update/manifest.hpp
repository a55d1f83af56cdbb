#pragma once
// The update manifest served at "/releases/latest.json":
//   {version, notes, pub_date, platforms: {"linux-x86_64": {url, signature}}}
// and the version order that decides whether it offers anything new.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework::update {

inline constexpr const char* kPlatformKey = "linux-x86_64";

struct Manifest {
  std::string version;     // without a leading "v"
  std::string notes;       // may be empty
  std::string pub_date;    // as published, may be empty
  std::string url;         // of the .tar.gz for this platform
  std::string signature;   // minisign signature of that archive
};

// Parses the manifest; throws std::runtime_error with a readable reason.
Manifest parse_manifest(std::string_view text);

struct SemanticVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
};
std::optional<SemanticVersion> parse_version(std::string_view text);
// Negative, zero or positive as a orders before, with or after b.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// "https://" in any letter case, followed by something.
bool is_https_url(std::string_view url);

}  // namespace framework::update
