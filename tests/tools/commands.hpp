#pragma once
// The commands market-cli can call: every command of the shell's own table,
// read by the shell's own argument reader, and a few tool-only commands (one
// line each in commands.cpp).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/command.hpp"

namespace app_config {
struct Settings;
}

namespace tavelund::tools {

// The application object of the tool: the shell's managed states, no
// windows, posted and spawned work run at once on the calling thread.
class CliApp final : public framework::App {
 public:
  framework::Window* window(std::string_view) override { return nullptr; }
  void post(std::function<void()> task) override { task(); }
  void spawn(std::function<void()> task) override { task(); }
  void emit_all(const std::string&, const nlohmann::ordered_json&) override {}
  void exit(int) override {}
};

std::unique_ptr<CliApp> make_cli_app(const app_config::Settings& settings);

struct CliCommand {
  std::string name;      // the bridge's command name, or a tool-only name with a dot
  std::string argument;  // what the JSON argument holds, for --list
  std::function<framework::CommandOutcome(framework::App&, const nlohmann::json&)> run;
};

const std::vector<CliCommand>& cli_commands();

// The command of that name, or nullptr.
const CliCommand* find_cli_command(std::string_view name);

}  // namespace tavelund::tools
