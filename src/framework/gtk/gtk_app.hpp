#pragma once
// The platform side of the desktop layer on GTK 3 and WebKitGTK 4.1. Private
// to src/framework/gtk/: every file here fills one concern of the seam
// (lifecycle, windows, the scheme server, the bridge, notifications,
// monitors). All behaviour above the platform lives in Runtime.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/builder.hpp"
#include "framework/web_process_watch.hpp"

// G_CALLBACK for lambdas, whose bodies may hold commas.
#define CALLBACK(...) G_CALLBACK((__VA_ARGS__))

namespace framework::gtk {

// True for an address on our own scheme (the page's origin or below it).
bool on_our_scheme(const char* uri);
// "tavelund://localhost/": window URLs are relative to it.
const std::string& root_prefix();

struct PagePing;

struct ViewWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool keep_above = false;
  std::optional<std::pair<int, int>> hidden_at;  // position when last hidden
  std::optional<std::pair<int, int>> requested_size;  // the last size a page asked for
  bool background_drag = false;
  bool pressing = false;
  double press_x = 0, press_y = 0;
  int last_x = INT32_MIN, last_y = INT32_MIN, last_w = -1, last_h = -1;
  // Bumped on every new page load, so replies to the old page are dropped.
  unsigned long generation = 0;
  // The web process's silences and ends: reloads up to the limit, then the
  // launch-failure page (web_process.cpp).
  std::unique_ptr<WebProcessWatch> web_process;
  // The window's own question to the page every few seconds (web_process.cpp).
  std::shared_ptr<PagePing> ping;
};

class GtkApp final : public Application {
 public:
  GtkApp(Builder& builder, Context context, int argc, char** argv);
  ~GtkApp() override;
  App& app() override { return *runtime_; }
  Runtime& runtime() { return *runtime_; }
  int run(RunEventHandler handler) override;

  ViewWindow* find(const std::string& label) {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  void forget_window(const std::string& label) { windows_.erase(label); }

  // A script message from the page of `w` (bridge.cpp).
  void on_message(ViewWindow& w, JSCValue* value, WebKitScriptMessageReply* reply);

 private:
  Backend make_backend();
  // Each concern fills its part of the seam.
  void add_lifecycle(Backend& b);
  void add_window_operations(Backend& b);
  void add_monitors(Backend& b);
  void add_bridge(Backend& b);
  void add_notifications(Backend& b);

  void on_startup();
  void on_activate();
  bool create_window(const WindowDescription& d, const std::string& shell_json,
                     const std::vector<std::string>& scripts, WebKitWebView* related = nullptr);
  WebKitUserContentManager* make_content_manager(ViewWindow* raw, const std::string& shell_json,
                                                 const std::vector<std::string>& scripts);
  WebKitWebView* make_view(ViewWindow* raw, WebKitUserContentManager* content, WebKitWebView* related);
  GtkWidget* make_window(ViewWindow* raw, const WindowDescription& d);
  WebKitWebView* automation_view();
  void watch_automation();

  int argc_;
  char** argv_;
  bool automation_ = false;
  bool activated_ = false;
  bool handed_main_to_driver_ = false;
  int automation_windows_ = 0;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<Runtime> runtime_;
  std::map<std::string, std::unique_ptr<ViewWindow>, std::less<>> windows_;
  int requested_exit_ = 0;
};

// The scheme server (scheme.cpp).
void serve_scheme(WebKitURISchemeRequest* request, gpointer runtime);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);

// Script messages reach GtkApp::on_message through this (bridge.cpp).
void connect_bridge(GtkApp* app, ViewWindow* window, WebKitUserContentManager* content);
// Ends a web process that stopped answering and reloads the page of a view
// whose web process ended (web_process.cpp).
void connect_web_process_watch(GtkApp* app, WebKitWebView* view, ViewWindow* window);
// A message from the window's page: it shows the page's thread running.
void note_page_message(ViewWindow& window);

// Gives the view an input method anchored on its top-level window, so that
// no input module turns the view's own window native (input_method.cpp).
void use_toplevel_input_method(WebKitWebView* view);
// What the input modules are told through our environment (input_method.cpp):
// set before GTK starts, kept out of a program we start, and dropped before
// the executable starts again, as the page engine's settings are.
void set_input_module_environment();
void keep_input_module_settings_out(GAppLaunchContext* launch);
void drop_input_module_environment();

// Holds the application's name on the app's own bus connection whenever the
// bus has come back without GApplication's registration (instance_name.cpp).
void keep_instance_name(GApplication* app);

// The engine settings of the page's web processes (page_engine.cpp): the
// script tiers and the collector's markers, set in our environment before the
// engine starts, kept out of a program we start, and dropped from our
// environment before the executable starts again (which then makes them its
// own); the memory checks' settings, for the web context to take (the caller
// frees them); the allocator's pace, in our process and, through the extension
// written for `app_id`, in the web processes of `web`, set before the first
// one starts.
void set_page_engine_environment();
void keep_page_engine_settings_out(GAppLaunchContext* launch);
void drop_page_engine_environment();
WebKitMemoryPressureSettings* page_memory_check_settings();
void pace_page_engine_allocator(WebKitWebContext* web, const std::string& app_id);

// The longest page title (UTF-16 code units), as short as a status-item title.
inline constexpr int kMaxPageTitleLength = 256;
// The page script that cuts titles to it (page_title.cpp).
std::string page_title_limit_script();

// Monitors (monitors.cpp): the work area of the monitor showing `window`
// (the primary, else the first, when it is not mapped yet).
std::optional<GdkRectangle> work_area_for(GtkWidget* window);

}  // namespace framework::gtk
