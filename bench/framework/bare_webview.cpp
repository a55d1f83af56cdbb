// The baseline of the start-up, memory and idle benchmarks: the least a GTK 3
// + WebKitGTK program does to show a page, with the same window size, the
// same hardware-acceleration policy and the same page background as Tavelund.
// Without arguments it loads an inline page and runs until it is ended. Like
// Tavelund's page, that page writes a console line two frames after its load
// event; with TAVELUND_PAGE_CONSOLE=1 the web view prints its console on
// standard error, so the start-up benchmark can time both pages the same way.
//
// For the idle floor (bench/framework/idle_floor.py) it shows a page of its
// own instead: `--page FILE` loads that HTML file (with `--query TEXT` after
// "?"), and lets it fetch from other origins, as a file page may not by
// default; `--trust-cert PEM` accepts that certificate for 127.0.0.1 (the
// demo market's own). SIGUSR2 hides the window, and shows it again the next
// time, as Tavelund's close button and status item do (SIGUSR1 is the
// JavaScript engine's own signal).
//
// For the bridge-crossing benchmark (bench/framework/bridge_crossing.py),
// `--reply-handler NAME` registers a script message handler with replies in
// the page's own world that answers every message at once with a short text:
// the engine's own round trip, without Tavelund's bridge around it.

#include <cstdlib>
#include <csignal>
#include <string>
#include <string_view>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><style>"
    "html,body{margin:0;height:100%;background:#1e1e1e;color:#e4e9ee;font:13px sans-serif}"
    "p{margin:0;padding:16px}</style></head><body><p>bare webview</p><script>"
    "addEventListener('load',()=>requestAnimationFrame(()=>requestAnimationFrame(()=>"
    "console.info('[bare] two frames after the load event'))))</script></body></html>";

struct Options {
  std::string page;
  std::string query;
  std::string trusted_cert;
  std::string reply_handler;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--page") options.page = argv[i + 1];
    else if (name == "--query") options.query = argv[i + 1];
    else if (name == "--trust-cert") options.trusted_cert = argv[i + 1];
    else if (name == "--reply-handler") options.reply_handler = argv[i + 1];
  }
  return options;
}

gboolean toggle_window(gpointer window) {
  if (gtk_widget_get_visible(GTK_WIDGET(window))) gtk_widget_hide(GTK_WIDGET(window));
  else gtk_widget_show(GTK_WIDGET(window));
  return G_SOURCE_CONTINUE;
}

// Answers with about the length of a short command's reply envelope.
gboolean answer_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), R"({"ok":true,"value":"1.0.0"})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const Options options = parse_options(argc, argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGUSR2, toggle_window, window);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (const char* console = std::getenv("TAVELUND_PAGE_CONSOLE"); console && std::string_view(console) == "1") {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  if (!options.page.empty()) webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
  if (!options.trusted_cert.empty()) {
    GError* error = nullptr;
    if (GTlsCertificate* cert = g_tls_certificate_new_from_file(options.trusted_cert.c_str(), &error)) {
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), cert, "127.0.0.1");
      g_object_unref(cert);
    } else {
      g_printerr("bare-webview: %s\n", error->message);
      g_error_free(error);
      return 2;
    }
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!options.reply_handler.empty()) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, options.reply_handler.c_str(),
                                                                           nullptr);
    const std::string signal = "script-message-with-reply-received::" + options.reply_handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(answer_message), nullptr);
  }
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (options.page.empty()) {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  } else {
    gchar* uri = g_filename_to_uri(options.page.c_str(), nullptr, nullptr);
    std::string address = uri ? uri : "";
    g_free(uri);
    if (!options.query.empty()) address += "?" + options.query;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
