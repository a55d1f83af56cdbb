/*
 * Builds a runtime from copies of the builder's plugins, handler and hook, core plugins first,
 * then sets the own-thread rule and applies the managed states in registration order before
 * handing it back.
 */
#include "framework/builder.hpp"

#include "framework/plugins.hpp"

namespace framework {

std::unique_ptr<Runtime> Builder::build_runtime(Backend backend, Context context, std::vector<std::string> args) {
  std::vector<Plugin> plugins = core_plugins();
  plugins.insert(plugins.end(), plugins_.begin(), plugins_.end());
  auto runtime = std::make_unique<Runtime>(std::move(backend), std::move(context), std::move(plugins), handler_,
                                           setup_, std::move(args));
  runtime->set_own_thread_commands(own_thread_);
  for (const auto& apply : states_) apply(*runtime);
  return runtime;
}

}  // namespace framework
