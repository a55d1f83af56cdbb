// Making a window: one GtkWindow holding one web view on our page, with the
// page's start-up scripts, the bridge, dragging by the background and the
// window events the runtime hears about.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "framework/gtk/gtk_app.hpp"

namespace framework::gtk {
namespace {

// A press that moves at least this far (logical points) starts a window move.
constexpr double kDragThreshold = 4;
// Reads back the pointer that make_window stores on the window. It is null on a window that never
// got one, so the handlers below test it before use.
GtkApp* owner_of(GtkWidget* window) {
  return static_cast<GtkApp*>(g_object_get_data(G_OBJECT(window), "tavelund-app"));
}

// Adds a script that runs before the document's own scripts, in the top frame and on tavelund
// pages only. The allow list must end with a null pointer.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& text) {
  static const char* const allow[] = {"tavelund://*/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds its own reference to the script, so ours is given up here.
  webkit_user_script_unref(script);
}

// Turns a press and a long enough move into a window move. The three handlers share the press
// state in the ViewWindow: a press records the start point, a motion measures from it, and a
// release or the start of a move clears it.
void connect_background_drag(WebKitWebView* view, ViewWindow* raw) {
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(view, "button-press-event", CALLBACK(+[](GtkWidget*, GdkEventButton* e, ViewWindow* vw) -> gboolean {
                     // GTK sends double and triple clicks through this same signal with other
                     // event types. The type test keeps them from starting a second press.
                     if (vw->background_drag && e->button == 1 && e->type == GDK_BUTTON_PRESS) {
                       vw->pressing = true;
                       vw->press_x = e->x_root;
                       vw->press_y = e->y_root;
                     }
                     // FALSE lets the event go on to the web view, so the page still gets its
                     // click.
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(view, "button-release-event", CALLBACK(+[](GtkWidget*, GdkEventButton*, ViewWindow* vw) -> gboolean {
                     vw->pressing = false;
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(view, "motion-notify-event", CALLBACK(+[](GtkWidget*, GdkEventMotion* e, ViewWindow* vw) -> gboolean {
                     // The button state is tested as well as our flag: if a release never reached
                     // the view, the flag is still set, and moving the pointer with no button down
                     // must not drag the window.
                     if (!vw->pressing || !vw->background_drag || !(e->state & GDK_BUTTON1_MASK)) return FALSE;
                     // Straight-line distance from the press. Pressed at (100, 100), a pointer at
                     // (102, 103) is about 3.6 away and still counts as a click; at (103, 103) it
                     // is about 4.2 away and the move starts.
                     if (std::hypot(e->x_root - vw->press_x, e->y_root - vw->press_y) < kDragThreshold) return FALSE;
                     // Cleared before the window manager takes over the pointer, since the view
                     // may not see the release that ends the move.
                     vw->pressing = false;
                     // The move starts from the press point, not the present one, so the spot that
                     // was grabbed stays under the pointer.
                     gtk_window_begin_move_drag(GTK_WINDOW(vw->window), 1, static_cast<int>(vw->press_x),
                                                static_cast<int>(vw->press_y), e->time);
                     return TRUE;
                   }),
                   raw);
}

// Passes the window's GTK events on to the runtime. The handlers keep the bare ViewWindow pointer,
// so that object must live until the window is destroyed.
void connect_window_events(GtkWidget* window, ViewWindow* raw) {
  g_signal_connect(window, "delete-event", CALLBACK(+[](GtkWidget*, GdkEvent*, ViewWindow* vw) -> gboolean {
                     GtkApp* self = owner_of(vw->window);
                     // TRUE keeps the window open and FALSE lets GTK destroy it. The runtime's
                     // answer decides, but a window without an owner, or with a label the app does
                     // not know, simply closes.
                     return self && self->app().window(vw->label) &&
                            self->runtime().on_window_event(vw->label, WindowEventKind::CloseRequested);
                   }),
                   raw);
  // GTK sends this event for moves and resizes alike, so the last position and size are compared
  // to tell which happened. One event can report both, or neither.
  g_signal_connect(window, "configure-event", CALLBACK(+[](GtkWidget* widget, GdkEventConfigure*, ViewWindow* vw) -> gboolean {
                     GtkApp* self = owner_of(widget);
                     if (!self) return FALSE;
                     const int scale = gtk_widget_get_scale_factor(widget);
                     int x = 0, y = 0, width = 0, height = 0;
                     gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
                     gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
                     Runtime& runtime = self->runtime();
                     if (x != vw->last_x || y != vw->last_y) {
                       vw->last_x = x;
                       vw->last_y = y;
                       // The remembered values stay in GTK's logical units; the runtime gets them
                       // multiplied by the scale. At scale 2, a window at (100, 50) is reported at
                       // (200, 100).
                       runtime.on_window_event(vw->label, WindowEventKind::Moved, x * scale, y * scale);
                     }
                     if (width != vw->last_w || height != vw->last_h) {
                       vw->requested_size.reset();  // the window now has its size
                       vw->last_w = width;
                       vw->last_h = height;
                       runtime.on_window_event(vw->label, WindowEventKind::Resized, width * scale, height * scale);
                     }
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(window, "destroy", CALLBACK(+[](GtkWidget* widget, ViewWindow* vw) {
                     GtkApp* self = owner_of(widget);
                     // Cleared at once, because the liveness timer and the watch's end_process
                     // test this pointer before they touch the window or its view.
                     vw->window = nullptr;
                     // The posted work carries its own copy of the label and does not touch vw.
                     // Destroyed is reported first, then the window is forgotten.
                     if (self) self->app().post([self, label = vw->label] {
                       self->runtime().on_window_event(label, WindowEventKind::Destroyed);
                       self->forget_window(label);
                     });
                   }),
                   raw);
}

}  // namespace

// Builds the scripts and the bridge for one view. It runs before the view is made, so raw->view is
// still null here. The caller owns the returned reference.
WebKitUserContentManager* GtkApp::make_content_manager(ViewWindow* raw, const std::string& shell_json,
                                                       const std::vector<std::string>& scripts) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The JSON is pasted in as a JavaScript expression, so it must be a complete, valid value; an
  // empty string would make the script throw.
  add_top_frame_script(content, "Object.defineProperty(window, \"__TAVELUND_SHELL__\", {value: Object.freeze(" +
                                    shell_json + "), writable: false, configurable: false});");
  add_top_frame_script(content, page_title_limit_script());
  connect_bridge(this, raw, content);
  for (const auto& text : scripts) add_top_frame_script(content, text);
  return content;
}

// Makes the view and connects its signals. A related view shares the web process of the one it is
// given; without one, the view is made in the app's web context.
WebKitWebView* GtkApp::make_view(ViewWindow* raw, WebKitUserContentManager* content, WebKitWebView* related) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Page scripts write the clipboard from the user's click; they never read
  // it (what another program copied is not the page's to see).
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A diagnostic switch: the page's console lines on the web process's
  // standard error, for timing a plain launch from outside (the benchmarks)
  // and for reading a page's logs.
  if (const char* console = std::getenv("TAVELUND_PAGE_CONSOLE"); console && std::string_view(console) == "1") {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  // g_object_new reads its values as C varargs, so the flag is turned into a real gboolean first.
  const gboolean automated = automation_ ? TRUE : FALSE;
  GObject* object = related
                        ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                content, "settings", settings, "is-controlled-by-automation",
                                                automated, nullptr))
                        : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                "user-content-manager", content, "settings", settings,
                                                "is-controlled-by-automation", automated, nullptr));
  g_object_unref(settings);
  auto* view = WEBKIT_WEB_VIEW(object);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request",
                   CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     // Other kinds of request return FALSE and get WebKit's default handling.
                     if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, ViewWindow* vw) {
                     // Counted at commit, when the new document takes the old one's place. A
                     // navigation refused before that leaves the number as it was; a reload raises
                     // it.
                     if (event == WEBKIT_LOAD_COMMITTED) ++vw->generation;
                   }),
                   raw);
  // The driver closes its windows through the view; a page may not close its
  // window that way (it asks the window module, under the permission table).
  if (automation_) {
    g_signal_connect(view, "close", CALLBACK(+[](WebKitWebView*, ViewWindow* vw) {
                       if (vw->window) gtk_widget_destroy(vw->window);
                     }),
                     raw);
  }
  // This starts the ping timer while raw->window is still null, and a tick that finds it null ends
  // the timer for good. The window must therefore be set before the main loop runs again, as
  // create_window does.
  connect_web_process_watch(this, view, raw);
  use_toplevel_input_method(view);
  connect_background_drag(view, raw);
  return view;
}

// Makes the window without showing it. raw->view must already be set, or a window of fixed size
// would not get its size.
GtkWidget* GtkApp::make_window(ViewWindow* raw, const WindowDescription& d) {
  GtkWidget* window = gtk_application_window_new(gtk_app_);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, d.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(d.width), static_cast<int>(d.height));
  if (d.min_width || d.min_height) {
    GdkGeometry hints{};
    // When one minimum is given, the other falls back to 1: a minimum width of 400 alone gives 400
    // by 1.
    hints.min_width = static_cast<int>(d.min_width.value_or(1));
    hints.min_height = static_cast<int>(d.min_height.value_or(1));
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w, d.resizable);
  // A window that cannot be resized takes its content's size request and
  // ignores its default size, so the content asks for the size.
  if (!d.resizable && raw->view) {
    gtk_widget_set_size_request(GTK_WIDGET(raw->view), static_cast<int>(d.width), static_cast<int>(d.height));
  }
  gtk_window_set_decorated(w, d.decorations);
  gtk_window_set_skip_taskbar_hint(w, d.skip_taskbar);
  gtk_window_set_focus_on_map(w, d.focus);
  raw->keep_above = d.always_on_top;
  gtk_window_set_keep_above(w, d.always_on_top);
  // A position needs both coordinates and wins over centring. With just one of them, the window is
  // centred if asked, else placed by the window manager.
  if (d.x && d.y) gtk_window_move(w, static_cast<int>(*d.x), static_cast<int>(*d.y));
  else if (d.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  const auto& icon = runtime_->context().default_window_icon_rgba;
  // Exactly 4096 bytes, 32 by 32 pixels of RGBA; with any other size, empty included, no icon is
  // set here.
  if (icon.size() == 32 * 32 * 4) {
    // The pixbuf does not copy the pixels, so the runtime's icon data must stay in place and
    // unchanged while a window uses it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_icon(w, pixbuf);
    g_object_unref(pixbuf);
  }
  g_object_set_data(G_OBJECT(window), "tavelund-app", this);
  return window;
}

// Builds the parts in the order they need each other: content manager, view, window, then the
// window's events. Returns false, with nothing made, when there is no web context or the label is
// already taken.
bool GtkApp::create_window(const WindowDescription& d, const std::string& shell_json,
                           const std::vector<std::string>& scripts, WebKitWebView* related) {
  if (!web_context_ || find(d.label)) return false;
  auto w = std::make_unique<ViewWindow>();
  w->label = d.label;
  ViewWindow* raw = w.get();

  WebKitUserContentManager* content = make_content_manager(raw, shell_json, scripts);
  raw->view = make_view(raw, content, related);
  // The view now holds its own reference to the content manager.
  g_object_unref(content);
  raw->window = make_window(raw, d);
  gtk_container_add(GTK_CONTAINER(raw->window), GTK_WIDGET(raw->view));
  connect_window_events(raw->window, raw);

  // Ownership moves into the map but the object keeps its address, so the raw pointer held by the
  // handlers stays valid.
  windows_.emplace(d.label, std::move(w));
  const std::string url = root_prefix() + d.url;
  webkit_web_view_load_uri(raw->view, url.c_str());
  if (d.visible) {
    gtk_widget_show_all(raw->window);
    if (d.focus) gtk_window_present(GTK_WINDOW(raw->window));
  } else {
    // The view is marked shown even in a hidden window, so showing the window later is enough to
    // reveal the page.
    gtk_widget_show(GTK_WIDGET(raw->view));
  }
  return true;
}

}  // namespace framework::gtk
