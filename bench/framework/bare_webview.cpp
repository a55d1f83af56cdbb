// The baseline of the start-up benchmark: the least a GTK 3 + WebKitGTK
// program does to show a page, with the same window size, the same
// hardware-acceleration policy and the same page background as Tavelund.
// It loads an inline page and runs until it is ended. Like Tavelund's page, it
// writes a console line two frames after its load event; with
// TAVELUND_PAGE_CONSOLE=1 the web view prints its console on standard error,
// so the start-up benchmark can time both pages the same way.

#include <cstdlib>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><style>"
    "html,body{margin:0;height:100%;background:#1e1e1e;color:#e4e9ee;font:13px sans-serif}"
    "p{margin:0;padding:16px}</style></head><body><p>bare webview</p><script>"
    "addEventListener('load',()=>requestAnimationFrame(()=>requestAnimationFrame(()=>"
    "console.info('[bare] two frames after the load event'))))</script></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (const char* console = std::getenv("TAVELUND_PAGE_CONSOLE"); console && std::string_view(console) == "1") {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
