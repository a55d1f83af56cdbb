// The automation session: a WebDriver driver (tests only) gets the real
// start-up's main view first, then new windows made on its request.

#include <cstdio>
#include <cstdlib>

#include "framework/gtk/gtk_app.hpp"

namespace framework::gtk {

void GtkApp::watch_automation() {
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started",
                   CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, GtkApp* self) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, self->runtime().context().package.name.c_str());
                     // The application's own version, as the built-in configuration gives it.
                     unsigned major = 0, minor = 0, micro = 0;
                     std::sscanf(self->runtime().context().package.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
                     webkit_application_info_set_version(info, major, minor, micro);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      CALLBACK(+[](WebKitAutomationSession*, GtkApp* app) -> WebKitWebView* {
                                        return app->automation_view();
                                      }),
                                      self);
                     g_signal_connect(session, "will-close",
                                      CALLBACK(+[](WebKitAutomationSession*, GtkApp* app) { app->runtime().exit(0); }),
                                      self);
                   }),
                   this);
}

// The first view the driver asks for is the real start-up's "main"; later
// ones are new windows labelled from TAVELUND_AUTOMATION_WINDOW_LABELS
// (comma-separated, in order), else "automation-<n>".
WebKitWebView* GtkApp::automation_view() {
  // The driver may ask before activation has created the declared windows.
  if (!activated_) on_activate();
  ViewWindow* main = windows_.empty() ? nullptr : windows_.begin()->second.get();
  if (ViewWindow* m = find("main")) main = m;
  if (main && !handed_main_to_driver_) {
    handed_main_to_driver_ = true;
    return main->view;
  }
  std::vector<std::string> labels;
  if (const char* list = std::getenv("TAVELUND_AUTOMATION_WINDOW_LABELS"); list && *list) {
    std::string text(list);
    for (std::size_t start = 0; start <= text.size();) {
      const auto comma = text.find(',', start);
      labels.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  const int index = automation_windows_++;
  std::string label = index < static_cast<int>(labels.size()) && !labels[index].empty()
                          ? labels[index]
                          : "automation-" + std::to_string(index + 1);
  WindowDescription d;
  d.label = label;
  d.url = "index.html";
  d.title = runtime_->context().package.name;
  d.width = 400;
  d.height = 300;
  if (!runtime_->create_window(d)) return nullptr;
  ViewWindow* w = find(label);
  return w ? w->view : nullptr;
}

}  // namespace framework::gtk
