// Process control: exit with a code, restart the executable.

#include <algorithm>

#include "framework/plugins.hpp"
#include "framework/runtime.hpp"
#include "framework/update/installed.hpp"

namespace framework {

Plugin process_plugin() {
  return {"process",
          [](Runtime& runtime, const PluginCall& call, CommandResponder responder) {
            if (call.command == "exit") {
              const auto code = call.args.value("code", nlohmann::json(0));
              if (!code.is_number_integer()) return responder.reject("invalid args for exit: code must be a whole number");
              responder.resolve(nullptr);
              runtime.exit(code.get<int>());
              return;
            }
            if (call.command == "restart") {
              // A restart is a fresh, visible start: "--hidden" stays behind.
              std::vector<std::string> args = runtime.args();
              args.erase(std::remove(args.begin() + (args.empty() ? 0 : 1), args.end(), "--hidden"), args.end());
              auto& b = runtime.backend();
              if (!b.restart) return responder.reject("restart unavailable");
              // The installed file: after an update, the new version.
              const auto restarted = b.restart(update::installed_executable(), args);
              if (!restarted) return responder.reject("restart failed: " + restarted.error());
              responder.resolve(nullptr);
              return;
            }
            responder.reject("Command " + call.full_name + " not found");
          },
          {}};
}

}  // namespace framework
