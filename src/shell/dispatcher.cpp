#include "shell/dispatcher.hpp"

namespace shell {

void dispatch_command(framework::App&, framework::CommandCall call, framework::CommandResponder responder) {
  responder.reject("Command " + call.name + " not found");
}

}  // namespace shell
