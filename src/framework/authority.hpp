#pragma once
// The permission table for framework and plugin commands ("plugin:<module>|<command>"):
// which window labels may call which command, from pages of which origin, and
// the global URL scopes of plugins.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct Grant {
  bool local = true;                         // only pages served from our own files
  std::vector<std::string> windows;          // window-label glob patterns
  std::vector<std::string> webviews;         // webview-label glob patterns
};

struct ScopeEntries {
  std::vector<std::string> allow;  // "url" patterns
  std::vector<std::string> deny;
};

struct Authority {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;  // full name -> grants
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::string, ScopeEntries, std::less<>> global_scopes;  // plugin name -> scope

  // Nothing when the call may run, else the rejection message.
  std::optional<std::string> check(std::string_view full_name, std::string_view window_label,
                                   bool local_origin) const;

  // Whether `url` lies inside the plugin's global scope (deny wins).
  bool in_scope(std::string_view plugin, std::string_view url) const;
};

// Glob match where '*' is any run of characters and '?' any one character;
// case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace framework
