// A web process that ends: the page is loaded again, so the window is never
// left frozen on its last frame; a page that keeps ending its process gets
// the launch-failure page instead, whose one action loads the page again.
// A web process that stops answering is ended once it has not answered for
// a while, and the window hears while it does not (WebProcessWatch).

#include <chrono>
#include <cstdio>
#include <functional>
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

void show_launch_failure(WebKitWebView* view) {
  // The address the page had, so that the link leads back to it (the
  // ticker's query included); the failure page itself stays on our scheme.
  const char* current = webkit_web_view_get_uri(view);
  const std::string page = on_our_scheme(current) ? current : root_prefix() + "index.html";
  webkit_web_view_load_alternate_html(view, launch_failure_page(page).c_str(), page.c_str(), nullptr);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, ViewWindow* vw) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  const bool reloaded = vw->web_process->process_ended() == WebProcessWatch::Outcome::Reloaded;
  std::fprintf(stderr, "[framework] the web process of window %s %s; %s\n", vw->label.c_str(), why,
               reloaded ? "reloading its page" : "showing the launch-failure page");
}

gboolean fire_timer(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_timer(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void connect_web_process_watch(GtkApp* app, WebKitWebView* view, ViewWindow* vw) {
  WebProcessWatch::Platform platform;
  platform.now = [] { return WebProcessWatch::Clock::now(); };
  // GLib's timeouts run on the monotonic clock.
  platform.start_timer = [](WebProcessWatch::Clock::duration delay, std::function<void()> fire) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    const guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), fire_timer,
                                        new std::function<void()>(std::move(fire)), free_timer);
    return WebProcessWatch::CancelTimer([id] { g_source_remove(id); });
  };
  platform.end_process = [vw] {
    if (vw->window == nullptr) return;
    std::fprintf(stderr, "[framework] the web process of window %s has not answered for %d s; ending it\n",
                 vw->label.c_str(),
                 static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(WebProcessWatch::kPatience).count()));
    webkit_web_view_terminate_web_process(vw->view);
  };
  platform.reload = [vw] { webkit_web_view_reload(vw->view); };
  platform.show_launch_failure = [vw] { show_launch_failure(vw->view); };
  platform.answering_changed = [app, vw](bool answering) {
    if (!answering) std::fprintf(stderr, "[framework] the web process of window %s stopped answering\n", vw->label.c_str());
    else std::fprintf(stderr, "[framework] the page of window %s answers again\n", vw->label.c_str());
    app->runtime().on_window_event(vw->label, answering ? WindowEventKind::PageAnswering : WindowEventKind::PageSilent);
  };
  vw->web_process = std::make_unique<WebProcessWatch>(std::move(platform));
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), vw);
  g_signal_connect(view, "notify::is-web-process-responsive",
                   CALLBACK(+[](WebKitWebView* view, GParamSpec*, ViewWindow* vw) {
                     vw->web_process->set_responsive(webkit_web_view_get_is_web_process_responsive(view));
                   }),
                   vw);
}

}  // namespace framework::gtk
