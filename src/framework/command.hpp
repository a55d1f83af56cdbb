#pragma once
// A command call from a page and the way its answer goes back.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework {

class App;

// What a page sent through the bridge.
struct CommandCall {
  CommandCall() = default;
  CommandCall(std::string name, nlohmann::json args, std::string window_label,
              std::shared_ptr<const std::string> message = nullptr)
      : name(std::move(name)), args(std::move(args)), window_label(std::move(window_label)), message(std::move(message)) {}

  std::string name;          // exactly as sent
  nlohmann::json args;       // the arguments object ({} when the page sent none)
  std::string window_label;  // label of the calling window ("main", "ticker")
  // The message text {cmd, args} that `args` is still to be read from; empty
  // when `args` holds them. The bridge routes a call by its name alone, so
  // the arguments are read where the command runs (read_call_args).
  std::shared_ptr<const std::string> message;
};

// Reads the arguments out of the call's message into `args` and lets the
// text go; nothing to do when they were read already. The refusal text when
// the message is not a JSON object {cmd, args}.
std::optional<std::string> read_call_args(CommandCall& call);
// The same for a command that takes only `keys`: the other members of the
// arguments are skipped, never read (arguments that are not an object read as
// an empty array, in which every key is absent).
std::optional<std::string> read_call_args(CommandCall& call, const std::vector<std::string_view>& keys);

// The refusal of a message that is not {cmd, args}.
std::string not_a_message_text();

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
