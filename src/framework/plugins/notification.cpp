// Desktop notifications: the page's notification module on top of the
// session's notification service. Permission is always granted here.

#include "framework/plugins.hpp"
#include "framework/runtime.hpp"

namespace framework {
namespace {

// Checks one notification and passes it to the backend, which answers through the callback. The
// notify command and each entry of a batch come through here.
void send(Runtime& runtime, const nlohmann::json& options, CommandResponder responder) {
  const auto title = options.value("title", nlohmann::json());
  const auto body = options.value("body", nlohmann::json(""));
  // A missing title has become null and is refused. A missing body is already an empty text, and
  // an explicit null is turned into one below.
  if (!title.is_string() || !(body.is_string() || body.is_null())) {
    return responder.reject("invalid notification: title must be a text");
  }
  auto& b = runtime.backend();
  if (!b.notify) return responder.reject("desktop notifications unavailable");
  // The responder is copied into the callback because the outcome may come after this function has
  // returned. An empty error text means success.
  b.notify(title.get<std::string>(), body.is_string() ? body.get<std::string>() : std::string(),
           [responder](std::string error) {
             if (error.empty()) responder.resolve(nullptr);
             else responder.reject("notification failed: " + error);
           });
}

}  // namespace

Plugin notification_plugin() {
  return {"notification",
          [](Runtime& runtime, const PluginCall& call, CommandResponder responder) {
            const std::string& c = call.command;
            if (c == "is_permission_granted") return responder.resolve(true);
            if (c == "request_permission" || c == "permission_state") return responder.resolve("granted");
            if (c == "check_permissions") return responder.resolve({{"display", "granted"}});
            if (c == "notify" || c == "show") {
              // The fields may sit under "options" or directly in the arguments: {"options":
              // {"title": "Hi"}} and {"title": "Hi"} give the same notification.
              const auto& options = call.args.contains("options") ? call.args["options"] : call.args;
              return send(runtime, options, std::move(responder));
            }
            if (c == "batch") {
              const auto list = call.args.value("notifications", nlohmann::json::array());
              if (!list.is_array()) return responder.reject("invalid args for batch: notifications must be a list");
              for (const auto& options : list) {
                // The batch has a single answer, so each entry gets a responder that discards its
                // outcome. An entry without a title is skipped and the others still go out.
                send(runtime, options, CommandResponder{[](nlohmann::ordered_json) {}, [](nlohmann::ordered_json) {}});
              }
              // Answers once the entries are handed over, without waiting for their outcomes.
              return responder.resolve(nullptr);
            }
            if (c == "get_pending" || c == "get_active" || c == "list_channels") {
              return responder.resolve(nlohmann::ordered_json::array());
            }
            if (c == "register_action_types" || c == "register_listener" || c == "cancel" ||
                c == "remove_active" || c == "delete_channel" || c == "create_channel") {
              return responder.resolve(nullptr);
            }
            responder.reject("Command " + call.full_name + " not found");
          },
          {}};
}

}  // namespace framework
