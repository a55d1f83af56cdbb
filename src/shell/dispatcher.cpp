#include "shell/dispatcher.hpp"

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "shell/command_table.hpp"

namespace shell {

namespace {

std::vector<std::string_view> keys_of(const CommandEntry& entry) {
  std::vector<std::string_view> keys;
  for (const auto& rule : entry.args) keys.push_back(rule.key);
  return keys;
}

}  // namespace

framework::CommandOutcome call_command(framework::App& app, const CommandEntry& entry, framework::CommandCall call) {
  // An in-place command runs on the window's thread: of its message it reads
  // only the keys it takes. A task has a thread of its own and reads it all.
  const auto refusal = entry.runs == CommandRuns::in_place ? framework::read_call_args(call, keys_of(entry))
                                                           : framework::read_call_args(call);
  if (refusal) return framework::CommandOutcome::rejected(*refusal);
  ReadArgs read = read_args(entry.name, entry.args, call.args);
  if (read.rejection) return framework::CommandOutcome::rejected(*read.rejection);
  try {
    CommandContext context{app, call.window_label};
    framework::CommandOutcome outcome = entry.handler(context, read.values);
    // The reply must be encodable; the page gets the encoder's account
    // instead of a reply that cannot be sent.
    (void)outcome.value.dump();
    return outcome;
  } catch (const std::exception& error) {
    return framework::CommandOutcome::rejected(std::string(error.what()));
  } catch (...) {
    return framework::CommandOutcome::rejected("command " + call.name + " failed");
  }
}

namespace {

// Reads the arguments, runs the handler and answers, exactly once.
void run_command(framework::App& app, const CommandEntry& entry, framework::CommandCall call,
                 const framework::CommandResponder& responder) {
  framework::CommandOutcome outcome = call_command(app, entry, std::move(call));
  if (outcome.ok) {
    responder.resolve(std::move(outcome.value));
  } else {
    responder.reject(std::move(outcome.value));
  }
}

}  // namespace

void dispatch_command(framework::App& app, framework::CommandCall call, framework::CommandResponder responder) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) {
    responder.reject("Command " + call.name + " not found");
    return;
  }
  if (entry->runs == CommandRuns::in_place) {
    run_command(app, *entry, std::move(call), responder);
    return;
  }
  // Nothing but the name is looked at before the task starts: its arguments
  // are read on the pool, and a refusal arrives after this call returned.
  auto task = [&app, entry, call = std::move(call), responder = std::move(responder)]() mutable {
    run_command(app, *entry, std::move(call), responder);
  };
  if (entry->lane.empty()) {
    app.spawn(std::move(task));
  } else {
    app.spawn_in_lane(entry->lane, std::move(task));
  }
}

bool runs_as_task(std::string_view name) {
  const CommandEntry* entry = find_command(name);
  return entry != nullptr && entry->runs == CommandRuns::task;
}

}  // namespace shell
