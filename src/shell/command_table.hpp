#pragma once
// The application's command table: every command name the page may invoke,
// how it runs, which value arguments the bridge reads for it, and its
// handler.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/command.hpp"
#include "shell/command_args.hpp"

namespace framework {
class App;
}

namespace shell {

enum class CommandRuns {
  in_place,  // on the main thread, answered before the dispatcher returns
  task,      // a detached task on the task pool
};

// What a handler gets beside its value arguments.
struct CommandContext {
  framework::App& app;
  const std::string& window_label;  // the calling window
};

// `values` holds the arguments the bridge read: only the keys that were
// given, each of its declared type.
using CommandFn = std::function<framework::CommandOutcome(CommandContext&, const nlohmann::json& values)>;

struct CommandEntry {
  std::string_view name;
  CommandRuns runs;
  std::vector<ArgRule> args;  // in reading order
  CommandFn handler;
  // A task's own pool, for an area whose commands wait long on paced,
  // permit-limited requests; empty: the shared task pool.
  std::string_view lane{};
};

const std::vector<CommandEntry>& command_table();

// Exact match: whole name, byte for byte; nullptr for any other text.
const CommandEntry* find_command(std::string_view name);

}  // namespace shell
