#pragma once
// The application's command handler: maps each command name of the page to
// its handler (the table in command_table.cpp).

#include "framework/command.hpp"

namespace shell {

// Called by the framework on the main thread for every command whose name
// does not begin with "plugin:". In-place commands are answered before it
// returns; the others are answered by the task it spawns. An unknown name is
// rejected with "Command {name} not found".
void dispatch_command(framework::App& app, framework::CommandCall call, framework::CommandResponder responder);

}  // namespace shell
