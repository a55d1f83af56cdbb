#include "shell/dispatcher.hpp"

#include <exception>
#include <utility>

#include "framework/app.hpp"
#include "shell/command_table.hpp"

namespace shell {

namespace {

// Reads the arguments, runs the handler and answers, exactly once.
void run_command(framework::App& app, const CommandEntry& entry, const framework::CommandCall& call,
                 const framework::CommandResponder& responder) {
  ReadArgs read = read_args(entry.name, entry.args, call.args);
  if (read.rejection) {
    responder.reject(*read.rejection);
    return;
  }
  framework::CommandOutcome outcome;
  try {
    CommandContext context{app, call.window_label};
    outcome = entry.handler(context, read.values);
    // The reply must be encodable; the page gets the encoder's account
    // instead of a reply that cannot be sent.
    (void)outcome.value.dump();
  } catch (const std::exception& error) {
    responder.reject(std::string(error.what()));
    return;
  } catch (...) {
    responder.reject("command " + call.name + " failed");
    return;
  }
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
    run_command(app, *entry, call, responder);
    return;
  }
  // Nothing but the name is looked at before the task starts: its arguments
  // are read on the pool, and a refusal arrives after this call returned.
  app.spawn([&app, entry, call = std::move(call), responder = std::move(responder)] {
    run_command(app, *entry, call, responder);
  });
}

}  // namespace shell
