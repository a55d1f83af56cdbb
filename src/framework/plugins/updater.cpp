// Updater: checking and installing arrive with the update work; until then
// every command says so, after the endpoint rule that a check must obey.

#include "framework/plugins.hpp"
#include "framework/runtime.hpp"

namespace framework {

Plugin updater_plugin() {
  return {"updater",
          [](Runtime& runtime, const PluginCall& call, CommandResponder responder) {
            const std::string& c = call.command;
            if (c != "check" && c != "download" && c != "install" && c != "download_and_install") {
              return responder.reject("Command " + call.full_name + " not found");
            }
            const auto& settings = runtime.context().plugin_settings;
            if (c == "check" && settings.contains("updater")) {
              for (const auto& endpoint : settings["updater"].value("endpoints", nlohmann::json::array())) {
                if (!endpoint.is_string() || endpoint.get<std::string>().rfind("https://", 0) != 0) {
                  return responder.reject(kInsecureUpdaterEndpoint);
                }
              }
            }
            responder.reject("Updates are not available yet in this version of Tavelund");
          },
          {}};
}

}  // namespace framework
