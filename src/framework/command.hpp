#pragma once
// A command call from a page and the way its answer goes back.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace framework {

class App;

// What a page sent through the bridge.
struct CommandCall {
  std::string name;          // exactly as sent
  nlohmann::json args;       // the arguments object ({} when the page sent none)
  std::string window_label;  // label of the calling window ("main", "ticker")
};

// Settles the page's promise. Exactly one of the two is called, once, from
// any thread; the framework carries the answer to the main thread and drops it
// when the calling page has reloaded or closed in the meantime.
struct CommandResponder {
  std::function<void(nlohmann::ordered_json value)> resolve;
  // A message string, or an object (market errors) sent to the page as is.
  std::function<void(nlohmann::ordered_json error)> reject;
};

// What a command handler of a home area answers: the reply value, or the
// rejection (a message string, or a market error object).
struct CommandOutcome {
  bool ok = true;
  nlohmann::ordered_json value;

  static CommandOutcome resolved(nlohmann::ordered_json v) { return {true, std::move(v)}; }
  static CommandOutcome rejected(nlohmann::ordered_json e) { return {false, std::move(e)}; }
};

// The application's handler for every command whose name does not begin
// with "plugin:". Called on the main thread.
using CommandHandler = std::function<void(App&, CommandCall, CommandResponder)>;

}  // namespace framework
