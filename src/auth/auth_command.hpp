#pragma once
// The "auth_request" entry of the command table: the process's settings, then
// one proxied call (auth_request.hpp).

#include <nlohmann/json_fwd.hpp>

#include "framework/command.hpp"

namespace auth {

framework::CommandOutcome auth_request_from_settings(const nlohmann::json& values);

}  // namespace auth
