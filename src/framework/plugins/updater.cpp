// Updater: checking and installing arrive with the update work; until then
// every command says so, after the endpoint rule that a check must obey.

#include "framework/plugins.hpp"
#include "framework/runtime.hpp"

namespace framework {
namespace {

// The scheme of a URL is case-insensitive: "HTTPS://" is as secure as "https://".
bool is_secure_endpoint(const std::string& url) {
  constexpr std::string_view secure = "https://";
  if (url.size() <= secure.size()) return false;
  for (std::size_t i = 0; i < secure.size(); ++i) {
    const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
    if (c != secure[i]) return false;
  }
  return true;
}

}  // namespace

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
                if (!endpoint.is_string() || !is_secure_endpoint(endpoint.get<std::string>())) {
                  return responder.reject(kInsecureUpdaterEndpoint);
                }
              }
            }
            responder.reject("Updates are not available yet in this version of Tavelund");
          },
          {}};
}

}  // namespace framework
