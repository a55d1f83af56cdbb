#pragma once
// The commands market-cli can call: one line each in commands.cpp.

#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/command.hpp"

namespace market {
struct MarketState;
}

namespace tavelund::tools {

struct CliCommand {
  std::string_view name;      // the bridge's command name, or a tool-only name with a dot
  std::string_view argument;  // what the JSON argument holds, for --list
  std::function<framework::CommandOutcome(market::MarketState&, const nlohmann::json&)> run;
};

const std::vector<CliCommand>& cli_commands();

}  // namespace tavelund::tools
