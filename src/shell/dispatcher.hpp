#pragma once
// The application's command handler: maps each command name of the page to
// its handler (the table in command_table.cpp).

#include <string_view>

#include "framework/command.hpp"

namespace shell {

struct CommandEntry;

// Reads the call's arguments by the entry's rules and runs its handler, on
// the calling thread: the refusal of the first bad argument, or the
// handler's outcome (a handler that throws is a rejection with its text).
framework::CommandOutcome call_command(framework::App& app, const CommandEntry& entry, framework::CommandCall call);

// Called by the framework on the main thread for every command whose name
// does not begin with "plugin:". In-place commands read only their own keys
// and are answered before it returns; the others are answered by the task it
// spawns (on the entry's lane when it has one), which reads the message: here
// nothing but the name is looked at. An unknown name is rejected with
// "Command {name} not found".
void dispatch_command(framework::App& app, framework::CommandCall call, framework::CommandResponder responder);

// Whether `name` is a command that runs as a task, reading its message on
// the task's thread (the bridge lets only these take long messages).
bool runs_as_task(std::string_view name);

}  // namespace shell
