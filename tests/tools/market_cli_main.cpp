// market-cli: calls one command of the shell's table (read and answered as
// the bridge does) or a tool-only command with a JSON argument against the
// configured hosts, and prints its reply or rejection. For tests
// and for a quick look at real behaviour; never shipped.
//
//   market-cli [--settings FILE] COMMAND [JSON]     (JSON defaults to {})
//   market-cli --list
//
// Prints {"ok":true,"value":...} and exits 0, or {"ok":false,"error":...}
// and exits 1; 2 for a usage error. Hosts come from the settings file
// (--settings, else $TAVELUND_SETTINGS, else the user's settings file).

#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app_config/settings.hpp"
#include "tools/commands.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: market-cli [--settings FILE] COMMAND [JSON]\n       market-cli --list\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string settings_file, command, argument = "{}";
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--list") {
    for (const auto& c : tavelund::tools::cli_commands()) std::cout << c.name << "  " << c.argument << "\n";
    return 0;
  }
  if (i + 1 < argc && std::string(argv[i]) == "--settings") {
    settings_file = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return usage();
  command = argv[i++];
  if (i < argc) argument = argv[i++];
  if (i < argc) return usage();

  const tavelund::tools::CliCommand* found = tavelund::tools::find_cli_command(command);
  if (!found) {
    std::fprintf(stderr, "market-cli: unknown command %s (see --list)\n", command.c_str());
    return 2;
  }
  const auto args = nlohmann::json::parse(argument, nullptr, false);
  if (args.is_discarded()) {
    std::fprintf(stderr, "market-cli: the argument is not JSON\n");
    return 2;
  }

  try {
    if (!settings_file.empty()) app_config::set_current_settings(app_config::load_settings_file(settings_file));
    auto app = tavelund::tools::make_cli_app(app_config::current_settings());
    const auto outcome = found->run(*app, args);
    nlohmann::ordered_json envelope;
    envelope["ok"] = outcome.ok;
    envelope[outcome.ok ? "value" : "error"] = outcome.value;
    std::cout << envelope.dump(2) << std::endl;
    return outcome.ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "market-cli: %s\n", e.what());
    return 1;
  }
}
