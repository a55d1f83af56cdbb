// How the engine runs the page's web processes.
//
// The page works in short bursts (a poll's reply, a render of the rows that
// moved) every few seconds. The engine's optimising tiers compiled that code
// again and again and cost more idle CPU and memory than they ever won back;
// the interpreter and the baseline compiler run it at no visible cost, charts
// included. The engine reads its settings from the environment, which the web
// processes inherit, so the setting is made in ours before the first web
// process starts; a value already set there is kept, so an engine setting can
// still be tried from outside. Programs we start (a browser for a link) must
// not inherit a setting that was only meant for our page.
//
// Each web process also reads its own /proc/self/smaps to check itself
// against a memory limit, by default every 30 s: some 30 ms of the page's
// thread each time, for a page that stays far below that limit. Low memory of
// the whole system still reaches it at once, through the UI process's monitor.

#include <cstdlib>

#include "framework/gtk/gtk_app.hpp"

namespace framework::gtk {
namespace {

constexpr const char* kOptimisingTiers = "JSC_useDFGJIT";
constexpr double kMemoryCheckSeconds = 300;

// Whether the tier setting in our environment is ours rather than the user's.
bool tiers_set_here = false;

}  // namespace

void set_page_engine_tiers() {
  if (std::getenv(kOptimisingTiers) != nullptr) return;
  ::setenv(kOptimisingTiers, "false", /*overwrite=*/1);
  tiers_set_here = true;
}

void keep_page_engine_settings_out(GAppLaunchContext* launch) {
  if (tiers_set_here) g_app_launch_context_unsetenv(launch, kOptimisingTiers);
}

void drop_page_engine_tiers() {
  if (!tiers_set_here) return;
  ::unsetenv(kOptimisingTiers);
  tiers_set_here = false;
}

WebKitMemoryPressureSettings* page_memory_check_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(settings, kMemoryCheckSeconds);
  return settings;
}

}  // namespace framework::gtk
