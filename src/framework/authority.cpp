/*
 * Answers two questions by glob patterns: may this page run this command, and does this URL lie in
 * a plugin's scope. check looks the full command name up exactly, first in the denied table and
 * then in the allowed one, and any_grant tests the grants found against the window label and
 * origin. A matching deny settles the answer before the allow side is looked at, and a name with
 * no entry is refused.
 */
#include "framework/authority.hpp"

#include <algorithm>

namespace framework {

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // The last '*' takes one more character and the rest of the pattern is tried again after it.
      // With "*ab" on "aab" the 'b' fails at index 1, mark moves to 1, and "ab" then matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool grant_matches(const Grant& grant, std::string_view window_label, bool local_origin) {
  // Every grant of ours is for local pages; a remote grant would carry a URL
  // pattern, which no table here has, so a foreign page matches nothing.
  if (!grant.local || !local_origin) return false;
  // The one label is tried against both lists, so a match in either is enough.
  const auto matches = [&](const std::string& pattern) { return glob_match(pattern, window_label); };
  return std::any_of(grant.windows.begin(), grant.windows.end(), matches) ||
         std::any_of(grant.webviews.begin(), grant.webviews.end(), matches);
}

bool any_grant(const std::vector<Grant>& grants, std::string_view label, bool local) {
  return std::any_of(grants.begin(), grants.end(),
                     [&](const Grant& g) { return grant_matches(g, label, local); });
}

}  // namespace

std::optional<std::string> Authority::check(std::string_view full_name, std::string_view window_label,
                                            bool local_origin) const {
  const std::string refusal = "Command " + std::string(full_name) + " not allowed by ACL";
  if (const auto d = denied.find(full_name); d != denied.end() && any_grant(d->second, window_label, local_origin)) {
    return refusal;
  }
  const auto a = allowed.find(full_name);
  if (a == allowed.end() || !any_grant(a->second, window_label, local_origin)) return refusal;
  return std::nullopt;
}

bool Authority::in_scope(std::string_view plugin, std::string_view url) const {
  const auto it = global_scopes.find(plugin);
  if (it == global_scopes.end()) return false;
  const auto matches = [&](const std::string& pattern) { return glob_match(pattern, url); };
  if (std::any_of(it->second.deny.begin(), it->second.deny.end(), matches)) return false;
  return std::any_of(it->second.allow.begin(), it->second.allow.end(), matches);
}

}  // namespace framework
