// The failed start's window: a GtkMessageDialog on whichever thread may run
// GTK at that moment (see framework/startup_failure.hpp).

#include "framework/startup_failure.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <gtk/gtk.h>

#include "framework/gtk/display_backend.hpp"

namespace framework {
namespace {

constexpr const char* kNoParentNag = "GtkDialog mapped without a transient parent";

// The window stands alone on purpose; GTK's note about that would add a
// second line to the one the failure writes.
void drop_no_parent_nag(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && std::strstr(message, kNoParentNag) != nullptr) return;
  g_log_default_handler(domain, level, message, nullptr);
}

// The minute's timer, forgotten once it has fired: a source that has ended
// is gone, and removing it again is a GLib-CRITICAL.
struct UnattendedClose {
  GtkWidget* dialog;
  guint timer;
};

gboolean close_unattended(gpointer data) {
  auto* close = static_cast<UnattendedClose*>(data);
  close->timer = 0;
  gtk_dialog_response(GTK_DIALOG(close->dialog), GTK_RESPONSE_CLOSE);
  return G_SOURCE_REMOVE;
}

// However long its text, the window keeps to a readable width and wraps
// inside words too (a long value has no spaces to break at), adding no
// hyphen there: one would read as part of the value.
void wrap_message_text(GtkWidget* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* item = children; item != nullptr; item = item->next) {
    if (!GTK_IS_LABEL(item->data)) continue;
    GtkLabel* label = GTK_LABEL(item->data);
    gtk_label_set_line_wrap(label, TRUE);
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(label, kFailureWindowLineCharacters);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    gtk_label_set_attributes(label, attributes);
    pango_attr_list_unref(attributes);
  }
  g_list_free(children);
}

bool display_is_watched() {
  const char* unwatched = std::getenv(kUnwatchedDisplayVariable);
  return unwatched == nullptr || *unwatched == '\0';
}

// Shows the text until its button (or the window's close, or the minute)
// ends it; returns at once when no display can be opened. The calling
// thread owns the default main context.
void show_failure_window(const std::string& text) {
  // On the display the windows would have used (once open, GTK keeps it).
  gtk::prefer_x_display();
  if (!gtk_init_check(nullptr, nullptr)) return;
  // A start that fails after its windows exist shows only this one.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) gtk_widget_hide(GTK_WIDGET(item->data));
  g_list_free(toplevels);

  const guint nag = g_log_set_handler("Gtk", G_LOG_LEVEL_MESSAGE, drop_no_parent_nag, nullptr);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Tavelund");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  wrap_message_text(dialog);
  UnattendedClose close{dialog, 0};
  close.timer = g_timeout_add_seconds(kFailureWindowSeconds, close_unattended, &close);
  gtk_dialog_run(GTK_DIALOG(dialog));
  if (close.timer != 0) g_source_remove(close.timer);
  gtk_widget_destroy(dialog);
  g_log_remove_handler("Gtk", nag);
}

struct PostedWindow {
  std::string text;
  std::mutex mutex;
  std::condition_variable closed_cv;
  bool closed = false;
};

// Runs the window where GTK may run now: here when this thread can own the
// default main context (no loop runs yet, or it runs here), else on the
// loop's thread, waiting for it there. A loop that never gets to it still
// lets the start end a little after the window's own minute.
void show_where_gtk_runs(const std::string& text) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_acquire(context)) {
    show_failure_window(text);
    g_main_context_release(context);
    return;
  }
  auto posted = std::make_shared<PostedWindow>();
  posted->text = text;
  g_main_context_invoke_full(
      context, G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto& window = **static_cast<std::shared_ptr<PostedWindow>*>(data);
        show_failure_window(window.text);
        std::lock_guard lock(window.mutex);
        window.closed = true;
        window.closed_cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<PostedWindow>(posted),
      +[](gpointer data) { delete static_cast<std::shared_ptr<PostedWindow>*>(data); });
  std::unique_lock lock(posted->mutex);
  posted->closed_cv.wait_for(lock, std::chrono::seconds(kFailureWindowSeconds + 5), [&] { return posted->closed; });
}

std::mutex g_reporter_mutex;
bool g_reporting = false;
pthread_t g_reporter{};

}  // namespace

void end_failed_start(const std::string& line) {
  bool first = false;
  bool on_reporter = false;
  {
    std::lock_guard lock(g_reporter_mutex);
    first = !g_reporting;
    on_reporter = g_reporting && pthread_equal(g_reporter, pthread_self());
    if (first) {
      g_reporting = true;
      g_reporter = pthread_self();
    }
  }
  if (!first) {
    // The first failure speaks for the start and ends it. A second one on
    // its thread (from inside its window's loop) ends it at once; one on
    // another thread waits for that end.
    if (on_reporter) std::_Exit(kFailedStartStatus);
    for (;;) pause();
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // Nobody would see the window on a display nobody looks at, and the start
  // would only hold its terminal for the minute.
  if (display_is_watched()) show_where_gtk_runs(line);
  std::_Exit(kFailedStartStatus);
}

}  // namespace framework
