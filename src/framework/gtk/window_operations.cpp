// What the runtime does to a live window: visibility, state, placement and
// what it reads back about it.

#include <algorithm>
#include <cmath>

#include "framework/gtk/gtk_app.hpp"

namespace framework::gtk {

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
  b.set_size = [with](const std::string& l, double width, double height) {
    with(l, [=](ViewWindow&, GtkWindow* w) {
      gtk_window_resize(w, std::max(1, static_cast<int>(std::lround(width))), std::max(1, static_cast<int>(std::lround(height))));
    });
  };
  b.set_position = [with](const std::string& l, double x, double y) {
    with(l, [=](ViewWindow&, GtkWindow* w) { gtk_window_move(w, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))); });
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
