// What the runtime does to a live window: visibility, state, placement and
// what it reads back about it.

#include <algorithm>
#include <cmath>
#include <tuple>

#include "framework/gtk/gtk_app.hpp"

namespace framework::gtk {
namespace {

// The bound when no monitor is known (no display yet).
constexpr int kFallbackLimit = 16384;
// How much of a window, in device pixels, a position keeps on the screen:
// the edge reserve the page restores a saved position by.
constexpr int kReachable = 120;

// `value` rounded into [low, high]; NaN reads as `low`.
int clamp_round(double value, int low, int high) {
  if (!(value >= low)) return low;
  if (value >= high) return high;
  return static_cast<int>(std::lround(value));
}

}  // namespace

void GtkApp::add_window_operations(Backend& b) {
  const auto with = [this](const std::string& label, auto&& f) {
    if (ViewWindow* w = find(label); w && w->window) f(*w, GTK_WINDOW(w->window));
  };
  b.create_window = [this](const WindowDescription& d, const std::string& shell_json,
                           const std::vector<std::string>& scripts) {
    WebKitWebView* related = nullptr;
    // Views made for the driver must share the driver's web process group.
    if (automation_ && handed_main_to_driver_) {
      if (ViewWindow* m = find("main")) related = m->view;
    }
    return create_window(d, shell_json, scripts, related);
  };
  b.close = [with](const std::string& l) { with(l, [](ViewWindow&, GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); }); };
  b.show = [with](const std::string& l) {
    with(l, [](ViewWindow& vw, GtkWindow* w) {
      gtk_widget_show_all(GTK_WIDGET(w));
      // Window managers place a window again when it is shown and drop
      // keep-above across hide and show: put both back.
      if (vw.hidden_at) gtk_window_move(w, vw.hidden_at->first, vw.hidden_at->second);
      vw.hidden_at.reset();
      gtk_window_set_keep_above(w, vw.keep_above);
    });
  };
  b.hide = [with](const std::string& l) {
    with(l, [](ViewWindow& vw, GtkWindow* w) {
      if (gtk_widget_get_visible(GTK_WIDGET(w))) {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        vw.hidden_at = std::make_pair(x, y);
      }
      gtk_widget_hide(GTK_WIDGET(w));
    });
  };
  b.focus = [with](const std::string& l) { with(l, [](ViewWindow&, GtkWindow* w) { gtk_window_present(w); }); };
  b.minimize = [with](const std::string& l) { with(l, [](ViewWindow&, GtkWindow* w) { gtk_window_iconify(w); }); };
  b.unminimize = [with](const std::string& l) { with(l, [](ViewWindow&, GtkWindow* w) { gtk_window_deiconify(w); }); };
  b.toggle_maximize = [with](const std::string& l) {
    with(l, [](ViewWindow&, GtkWindow* w) {
      if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
      else gtk_window_maximize(w);
    });
  };
  b.center = [with](const std::string& l) {
    with(l, [](ViewWindow&, GtkWindow* w) {
      const auto area = work_area_for(GTK_WIDGET(w));
      if (!area) return;
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      gtk_window_move(w, area->x + (area->width - width) / 2, area->y + (area->height - height) / 2);
    });
  };
  b.start_dragging = [with](const std::string& l) {
    with(l, [](ViewWindow&, GtkWindow* w) {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    });
  };
  b.set_opacity = [with](const std::string& l, double alpha) {
    with(l, [alpha](ViewWindow&, GtkWindow* w) { gtk_widget_set_opacity(GTK_WIDGET(w), alpha); });
  };
  b.set_always_on_top = [with](const std::string& l, bool on) {
    with(l, [on](ViewWindow& vw, GtkWindow* w) {
      vw.keep_above = on;
      gtk_window_set_keep_above(w, on);
    });
  };
  b.set_decorations = [with](const std::string& l, bool on) {
    with(l, [on](ViewWindow&, GtkWindow* w) { gtk_window_set_decorated(w, on); });
  };
  b.set_background_drag = [with](const std::string& l, bool on) {
    with(l, [on](ViewWindow& vw, GtkWindow*) {
      vw.background_drag = on;
      vw.pressing = false;
    });
  };
  // What a page asks for is kept to the monitor's work area: a window far
  // larger than the screen makes the web process run out of memory.
  b.set_size = [with](const std::string& l, double width, double height) {
    with(l, [=](ViewWindow& vw, GtkWindow* w) {
      const auto area = work_area_for(GTK_WIDGET(w));
      const int max_w = area ? std::max(1, area->width) : kFallbackLimit;
      const int max_h = area ? std::max(1, area->height) : kFallbackLimit;
      const int wide = clamp_round(width, 1, max_w);
      const int high = clamp_round(height, 1, max_h);
      vw.requested_size = std::make_pair(wide, high);
      // A window that cannot be resized keeps the size its content asks
      // for: the content asks for the new size, and the window follows.
      if (!gtk_window_get_resizable(w) && vw.view) {
        gtk_widget_set_size_request(GTK_WIDGET(vw.view), wide, high);
        gtk_widget_queue_resize(GTK_WIDGET(w));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        if (gdk) gdk_window_resize(gdk, wide, high);
        return;
      }
      gtk_window_resize(w, wide, high);
    });
  };
  b.set_position = [with](const std::string& l, double x, double y) {
    with(l, [=](ViewWindow& vw, GtkWindow* w) {
      const auto area = work_area_for(GTK_WIDGET(w));
      if (!area) {
        gtk_window_move(w, clamp_round(x, -kFallbackLimit, kFallbackLimit), clamp_round(y, -kFallbackLimit, kFallbackLimit));
        return;
      }
      // A window may be left partly off the screen, but its top-left corner
      // stays on the work area with at least kReachable device pixels of it
      // on the screen (or all of a window smaller than that), so it can
      // always be grabbed. A resize just asked for may not have happened
      // yet: place by it.
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      if (vw.requested_size) std::tie(width, height) = *vw.requested_size;
      const int reachable = std::max(1, kReachable / std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w))));
      const int right = area->x + std::max(0, area->width - std::min(width, reachable));
      const int bottom = area->y + std::max(0, area->height - std::min(height, reachable));
      gtk_window_move(w, clamp_round(x, area->x, right), clamp_round(y, area->y, bottom));
    });
  };
  b.geometry = [this](const std::string& l) {
    WindowGeometry g;
    ViewWindow* vw = find(l);
    if (!vw || !vw->window) return g;
    GtkWindow* w = GTK_WINDOW(vw->window);
    const int scale = gtk_widget_get_scale_factor(vw->window);
    g.scale = scale;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w, &x, &y);
    gtk_window_get_size(w, &width, &height);
    g.x = x * scale;
    g.y = y * scale;
    g.width = width * scale;
    g.height = height * scale;
    g.outer_width = g.width;
    g.outer_height = g.height;
    if (GdkWindow* gdk = gtk_widget_get_window(vw->window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      g.outer_width = frame.width * scale;
      g.outer_height = frame.height * scale;
      const GdkWindowState state = gdk_window_get_state(gdk);
      g.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
      g.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    }
    g.visible = gtk_widget_get_visible(vw->window);
    g.focused = gtk_window_is_active(w);
    g.always_on_top = vw->keep_above;
    g.decorated = gtk_window_get_decorated(w);
    return g;
  };
}

}  // namespace framework::gtk
