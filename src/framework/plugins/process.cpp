// Process control: exit with a code, restart the executable.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
              // After an update the running image is gone from disk: start
              // the new file by its path.
              if (const auto updated = update::installed_executable()) {
                std::vector<char*> argv;
                for (auto& a : args) argv.push_back(a.data());
                argv.push_back(nullptr);
                ::execv(updated->c_str(), argv.data());
                return responder.reject(std::string("restart failed: ") + std::strerror(errno));
              }
              auto& b = runtime.backend();
              if (!b.restart) return responder.reject("restart unavailable");
              responder.resolve(nullptr);
              b.restart(args);
              return;
            }
            responder.reject("Command " + call.full_name + " not found");
          },
          {}};
}

}  // namespace framework
