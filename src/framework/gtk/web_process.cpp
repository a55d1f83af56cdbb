// A web process that ends: the page is loaded again, so the window is never
// left frozen on its last frame; a page that keeps ending its process gets
// the launch-failure page instead, whose one action loads the page again.
// A web process that stops answering is ended once it has not answered for
// a while, and the window hears while it does not (WebProcessWatch).
//
// WebKit notices a silent web process only when it asks it something (a key
// press, a navigation; a hidden page about every two minutes): a shown page
// that gets no input would look live for ever. So the window asks as well,
// a constant script every few seconds in a script world of its own.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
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

}  // namespace

struct PagePing {
  static constexpr auto kEvery = std::chrono::seconds(5);
  // Unanswered this long, the page counts as silent.
  static constexpr auto kOverdue = std::chrono::seconds(5);

  ViewWindow* vw = nullptr;
  guint timer = 0;
  bool waiting = false;
  WebProcessWatch::Clock::time_point sent{};
  // A message the page posted this recently shows its thread running, as an
  // answer would: no question is sent then. Shorter than kEvery, so a page
  // whose calls stop is still found silent at most kHeardWithin later than
  // one that was asked all along.
  static constexpr auto kHeardWithin = std::chrono::milliseconds(2500);
  // When the page last posted a message of its own.
  std::optional<WebProcessWatch::Clock::time_point> heard;
  // Bumped when the process ends: answers from the old one are ignored.
  unsigned long round = 0;
  bool webkit_silent = false;
  bool ping_silent = false;

  ~PagePing() {
    if (timer != 0) g_source_remove(timer);
  }

  void report() { vw->web_process->set_responsive(!webkit_silent && !ping_silent); }

  // A new web process answers until told otherwise.
  void process_replaced() {
    ++round;
    heard.reset();
    waiting = false;
    ping_silent = false;
    webkit_silent = false;
  }
};

namespace {

struct PingAnswer {
  std::weak_ptr<PagePing> ping;
  unsigned long round;
};

void on_ping_answered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PingAnswer> answer(static_cast<PingAnswer*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  // Any answer, an error from the page included, shows the process alive.
  if (error) g_error_free(error);
  const auto ping = answer->ping.lock();
  if (!ping || answer->round != ping->round) return;
  ping->waiting = false;
  if (ping->ping_silent) {
    ping->ping_silent = false;
    ping->report();
  }
}

gboolean ping_tick(gpointer data) {
  auto* ping = static_cast<PagePing*>(data);
  ViewWindow* vw = ping->vw;
  if (vw->window == nullptr || vw->view == nullptr) {
    ping->timer = 0;
    return G_SOURCE_REMOVE;
  }
  const auto now = WebProcessWatch::Clock::now();
  if (ping->waiting) {
    if (!ping->ping_silent && now - ping->sent >= PagePing::kOverdue) {
      ping->ping_silent = true;
      ping->report();
    }
    return G_SOURCE_CONTINUE;
  }
  // The page's calls, a few a minute each way, make most questions needless:
  // each one wakes both processes.
  if (ping->heard && now - *ping->heard < PagePing::kHeardWithin) return G_SOURCE_CONTINUE;
  ping->waiting = true;
  ping->sent = now;
  static constexpr char kScript[] = "0";
  webkit_web_view_evaluate_javascript(vw->view, kScript, -1, "tavelund-liveness", nullptr, nullptr,
                                      on_ping_answered, new PingAnswer{vw->ping, ping->round});
  return G_SOURCE_CONTINUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, ViewWindow* vw) {
  vw->ping->process_replaced();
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

void note_page_message(ViewWindow& vw) {
  if (vw.ping) vw.ping->heard = WebProcessWatch::Clock::now();
}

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
  vw->ping = std::make_shared<PagePing>();
  vw->ping->vw = vw;
  vw->ping->timer = g_timeout_add_seconds(
      static_cast<guint>(std::chrono::duration_cast<std::chrono::seconds>(PagePing::kEvery).count()), ping_tick,
      vw->ping.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), vw);
  g_signal_connect(view, "notify::is-web-process-responsive",
                   CALLBACK(+[](WebKitWebView* view, GParamSpec*, ViewWindow* vw) {
                     vw->ping->webkit_silent = !webkit_web_view_get_is_web_process_responsive(view);
                     vw->ping->report();
                   }),
                   vw);
}

}  // namespace framework::gtk
