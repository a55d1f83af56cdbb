#pragma once
// A plugin serves the commands "plugin:<name>|<command>". The bridge has
// already checked the permission table when `handle` is called.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/command.hpp"

namespace framework {

class Runtime;

struct PluginCall {
  std::string full_name;     // "plugin:opener|open_url"
  std::string command;       // "open_url"
  nlohmann::json args;       // always an object
  std::string window_label;  // the calling window
};

struct Plugin {
  std::string name;
  // Answers through the responder, now or later; a command the plugin does
  // not have is rejected with "Command <full name> not found".
  std::function<void(Runtime&, const PluginCall&, CommandResponder)> handle;
  // Scripts run at document start in the top frame of every page of ours.
  std::vector<std::string> page_scripts;
};

}  // namespace framework
