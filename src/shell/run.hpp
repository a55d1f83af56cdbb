#pragma once
// Process start-up and the event loop.

#include <functional>
#include <memory>

#include "app_config/assets.hpp"
#include "framework/builder.hpp"

namespace app_config {
struct Settings;
}
namespace market {
struct MarketState;
}

namespace shell {

// The steps of start-up that can fail, replaceable so tests can make each
// one fail. The defaults are the real ones.
struct StartupSteps {
  std::function<const app_config::Settings&()> settings;
  std::function<std::shared_ptr<market::MarketState>(const app_config::Settings&)> make_market_state;
  std::function<app_config::EmbeddedAssets()> assets;
  std::function<framework::Context(app_config::EmbeddedAssets, const app_config::Settings&)> build_context;
  std::function<std::unique_ptr<framework::Application>(framework::Builder&, framework::Context, int, char**)>
      build_application;
};
StartupSteps default_startup_steps();

// Assembles the application and runs its event loop; ends the process with
// the requested exit code (0 from quit, 101 for any start-up failure) and
// never returns. Must be called on the main thread.
[[noreturn]] void run(int argc, char** argv);
[[noreturn]] void run_with(int argc, char** argv, StartupSteps steps);

// Run events: a reopen (a second launch) shows and focuses "main".
void handle_run_event(framework::App& app, framework::RunEvent event);

// Stack size of the thread that builds the application context.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

}  // namespace shell
