// How the engine runs the page's web processes.
//
// The page works in short bursts (a poll's reply, a render of the rows that
// moved) every few seconds. The engine's optimising tiers compiled that code
// again and again and cost more idle CPU and memory than they ever won back;
// the interpreter and the baseline compiler run it at no visible cost, charts
// included. Its collector marked the page's few megabytes with a helper thread
// per core, and those threads end after some seconds without work: with a
// collection every ten seconds or so, each one started every helper again
// (thread stacks faulted in, per-thread allocator caches built and dropped).
// One marker does that work on the collecting thread.
//
// The engine reads these settings from the environment, which the web
// processes inherit, so they are made in ours before the engine starts; a
// value already set there is kept, so an engine setting can still be tried
// from outside. Programs we start (a browser for a link) must not inherit a
// setting that was only meant for our page.
//
// Each web process also reads its own /proc/self/smaps to check itself
// against a memory limit, by default every 30 s: some 30 ms of the page's
// thread each time, for a page that stays far below that limit. Low memory of
// the whole system still reaches it at once, through the UI process's monitor.
//
// The allocator's pace (framework/allocator_pace.hpp) is set in our process
// directly and in each web process by a small extension the engine loads
// there. The executable carries the extension and writes it to a folder of
// the user's own, one per application id, rewriting it only when it differs.

#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/allocator_pace.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/page_engine_extension/bytes.hpp"

namespace framework::gtk {
namespace {

struct EngineSetting {
  const char* name;
  const char* value;
  // Whether the value in our environment is ours rather than the user's.
  bool set_here;
};

EngineSetting engine_settings[] = {
    {"JSC_useDFGJIT", "false", false},
    {"JSC_numberOfGCMarkers", "1", false},
};

constexpr double kMemoryCheckSeconds = 300;

constexpr const char* kExtensionFile = "tavelund-page-engine.so";

bool holds(const std::string& path, std::string_view bytes) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return false;
  const bool same = std::string_view(contents, length) == bytes;
  g_free(contents);
  return same;
}

// Writes the extension into `folder` unless it is there already; false, with
// `error`, when the folder or the file cannot be written.
bool write_extension(const std::string& folder, std::string& error) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    error = "cannot create " + folder + ": " + std::strerror(errno);
    return false;
  }
  const std::string path = folder + "/" + kExtensionFile;
  const std::string_view bytes = framework::page_engine_extension_bytes();
  if (holds(path, bytes)) return true;
  // Written beside the old file and renamed over it: a web process starting
  // meanwhile loads the old one or the new one, whole.
  GError* err = nullptr;
  if (g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), &err)) return true;
  error = err != nullptr ? err->message : "cannot write " + path;
  g_clear_error(&err);
  return false;
}

}  // namespace

void set_page_engine_environment() {
  for (auto& setting : engine_settings) {
    if (setting.set_here || std::getenv(setting.name) != nullptr) continue;
    ::setenv(setting.name, setting.value, /*overwrite=*/1);
    setting.set_here = true;
  }
}

void keep_page_engine_settings_out(GAppLaunchContext* launch) {
  for (const auto& setting : engine_settings) {
    if (setting.set_here) g_app_launch_context_unsetenv(launch, setting.name);
  }
}

void drop_page_engine_environment() {
  for (auto& setting : engine_settings) {
    if (!setting.set_here) continue;
    ::unsetenv(setting.name);
    setting.set_here = false;
  }
}

void pace_page_engine_allocator(WebKitWebContext* web, const std::string& app_id) {
  framework::pace_engine_allocator();
  // GLib answers the cache folder when the session names no runtime folder.
  const std::string folder = std::string(g_get_user_runtime_dir()) + "/" + app_id + "/page-engine";
  std::string error;
  if (!write_extension(folder, error)) {
    std::fprintf(stderr, "[framework] the page's allocator keeps the engine's own pace: %s\n", error.c_str());
    return;
  }
  webkit_web_context_set_web_extensions_directory(web, folder.c_str());
}

WebKitMemoryPressureSettings* page_memory_check_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(settings, kMemoryCheckSeconds);
  return settings;
}

}  // namespace framework::gtk
