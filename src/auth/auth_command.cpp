/*
 * Asks for the current settings on each call and turns a standard exception from them into a
 * rejection, so a refused base URL stops before the request code.
 */
#include "auth/auth_command.hpp"

#include <nlohmann/json.hpp>

#include "app_config/settings.hpp"
#include "auth/auth_request.hpp"

namespace auth {

framework::CommandOutcome auth_request_from_settings(const nlohmann::json& values) {
  AuthRequestOptions options;
  try {
    options = auth_request_options(app_config::current_settings());
  } catch (const std::exception& error) {
    return framework::CommandOutcome::rejected(std::string("auth client build failed: ") + error.what());
  }
  return auth_request_command(values, options);
}

}  // namespace auth
