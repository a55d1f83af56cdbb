// A web process that ends: the page is loaded again, so the window is never
// left frozen on its last frame; a page that keeps ending its process gets
// the launch-failure page instead, whose one action loads the page again.

#include <cstdio>
#include <string>

#include "framework/gtk/gtk_app.hpp"

namespace framework::gtk {
namespace {

// The page's own launch-failure page, with a link back to the page.
std::string launch_failure_page(const std::string& page_uri) {
  gchar* href = g_markup_escape_text(page_uri.c_str(), -1);
  std::string html =
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Tavelund</title></head>"
      "<body style=\"margin:0\"><main style=\"min-height:100vh;box-sizing:border-box;padding:24px;display:flex;"
      "align-items:center;justify-content:center;background:#111827;color:#f9fafb;"
      "font-family:-apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif\">"
      "<section style=\"max-width:320px;line-height:1.6\">"
      "<h1 style=\"margin:0 0 12px;font-size:18px\">Tavelund启动失败</h1>"
      "<p style=\"margin:0;color:#d1d5db;font-size:14px\">页面进程接连退出，已停止自动重新加载。</p>"
      "<a id=\"reload\" href=\"";
  html += href;
  html +=
      "\" style=\"display:inline-block;margin-top:16px;padding:6px 16px;border-radius:6px;background:#f9fafb;"
      "color:#111827;font-size:14px;text-decoration:none\">重新加载</a></section></main></body></html>";
  g_free(href);
  return html;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, ViewWindow* vw) {
  const bool again = vw->web_process_ends.may_reload(DeathWindow::Clock::now());
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  std::fprintf(stderr, "[framework] the web process of window %s %s; %s\n", vw->label.c_str(), why,
               again ? "reloading its page" : "showing the launch-failure page");
  if (again) {
    webkit_web_view_reload(view);
    return;
  }
  // The address the page had, so that the link leads back to it (the
  // ticker's query included); the failure page itself stays on our scheme.
  const char* current = webkit_web_view_get_uri(view);
  const std::string page = on_our_scheme(current) ? current : root_prefix() + "index.html";
  webkit_web_view_load_alternate_html(view, launch_failure_page(page).c_str(), page.c_str(), nullptr);
}

}  // namespace

void connect_web_process_watch(WebKitWebView* view, ViewWindow* window) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), window);
}

}  // namespace framework::gtk
