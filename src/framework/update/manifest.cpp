/*
 * Turns the update manifest's JSON into a checked Manifest and puts semantic versions in order.
 * parse_manifest takes the version, and the url and signature under kPlatformKey, through
 * required_text, then tests their form with parse_version and is_https_url; a failed check throws,
 * so a caller never gets a half-filled result. compare_versions works on parsed versions, so both
 * texts must go through parse_version before they can be ordered. The functions share no state.
 */
#include "framework/update/manifest.hpp"

#include <charconv>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "framework/json_depth.hpp"

namespace framework::update {
namespace {

// from_chars takes no sign or space here and reports overflow through ec, while the end check
// refuses trailing characters. A lone "0" passes, "01" does not.
bool parse_number(std::string_view text, unsigned long long& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool all_digits(std::string_view s) {
  for (char c : s) if (c < '0' || c > '9') return false;
  return !s.empty();
}

// `where` is the dotted path put before the key in the message, as in
// "platforms.linux-x86_64.url". An empty string counts as missing.
std::string required_text(const nlohmann::json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) {
    throw std::runtime_error("the update manifest lacks " + where + key);
  }
  return it->get<std::string>();
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view secure = "https://";
  if (url.size() <= secure.size()) return false;
  for (std::size_t i = 0; i < secure.size(); ++i) {
    const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
    if (c != secure[i]) return false;
  }
  return true;
}

std::optional<SemanticVersion> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // Build metadata is cut first because it may hold a dash: "1.2.3+a-b" must give 1.2.3, not a
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  SemanticVersion version;
  unsigned long long* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!parse_number(text.substr(0, dot), *parts[i])) return std::nullopt;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  while (!pre.empty()) {
    const auto dot = pre.find('.');
    const std::string_view id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    version.pre_release.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    // A trailing dot, as in "1.0.0-rc.", leaves nothing behind it; without this test the loop
    // would simply end and accept the text.
    if (pre.empty()) return std::nullopt;
  }
  return version;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release orders before the release itself.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    if (x == y) continue;
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // The longer run of digits counts as the larger number, so rc.10 follows rc.9 with no
      // conversion that could overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    if (xn != yn) return xn ? -1 : 1;
    return x < y ? -1 : 1;
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  // All shared identifiers are equal here, so the shorter list comes first: 1.0.0-rc before
  // 1.0.0-rc.1.
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

Manifest parse_manifest(std::string_view text) {
  nlohmann::json doc = parse_json_or_discarded(text);
  if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("the update manifest is not a JSON object");
  Manifest manifest;
  manifest.version = required_text(doc, "version", "");
  if (!parse_version(manifest.version)) {
    throw std::runtime_error("the update manifest's version is not a semantic version");
  }
  if (manifest.version.front() == 'v' || manifest.version.front() == 'V') manifest.version.erase(0, 1);
  // Notes and date are optional: a missing or non-string value leaves the field empty instead of
  // failing the manifest.
  if (const auto notes = doc.find("notes"); notes != doc.end() && notes->is_string()) manifest.notes = *notes;
  if (const auto date = doc.find("pub_date"); date != doc.end() && date->is_string()) manifest.pub_date = *date;
  const auto platforms = doc.find("platforms");
  // contains has to run before operator[], which would insert a null for a missing key into this
  // non-const document.
  if (platforms == doc.end() || !platforms->is_object() || !platforms->contains(kPlatformKey) ||
      !(*platforms)[kPlatformKey].is_object()) {
    throw std::runtime_error(std::string("the update manifest has no build for ") + kPlatformKey);
  }
  const auto& platform = (*platforms)[kPlatformKey];
  const std::string where = std::string("platforms.") + kPlatformKey + ".";
  manifest.url = required_text(platform, "url", where);
  manifest.signature = required_text(platform, "signature", where);
  if (!is_https_url(manifest.url)) {
    throw std::runtime_error("the update download must use a secure protocol like `https`");
  }
  return manifest;
}

}  // namespace framework::update
