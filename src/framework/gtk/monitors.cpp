// Monitors: what the page reads about the screens, and the work area that
// window placement keeps to.

#include "framework/gtk/gtk_app.hpp"

namespace framework::gtk {
namespace {

MonitorInfo monitor_info(GdkMonitor* monitor) {
  MonitorInfo m;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // GDK may know no model, and building a std::string from null is undefined, so the name becomes
  // empty.
  m.name = model ? model : "";
  // GDK reports geometry in application pixels; multiplying by the scale gives device pixels, so a
  // 1920 wide area at scale 2 becomes 3840.
  m.x = area.x * scale;
  m.y = area.y * scale;
  m.width = area.width * scale;
  m.height = area.height * scale;
  m.scale = scale;
  return m;
}

}  // namespace

// Unlike monitor_info, the result stays in application pixels, the unit GTK uses to size and move
// windows. It is empty when the display has no monitor.
std::optional<GdkRectangle> work_area_for(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  // Before the widget is realized it has no GdkWindow to locate, so the primary monitor stands in.
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor; the first one is then used.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

void GtkApp::add_monitors(Backend& b) {
  b.current_monitor = [this](const std::string& l) -> std::optional<MonitorInfo> {
    ViewWindow* vw = find(l);
    if (!vw || !vw->window) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(vw->window);
    if (!gdk) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(vw->window), gdk);
    if (!monitor) return std::nullopt;
    return monitor_info(monitor);
  };
  b.monitors = [] {
    std::vector<MonitorInfo> list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary) list.push_back(monitor_info(primary));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      // The primary is already at the front, so it is skipped here. With no primary the pointer is
      // null, nothing matches, and the list keeps GDK's order.
      if (monitor != primary) list.push_back(monitor_info(monitor));
    }
    return list;
  };
}

}  // namespace framework::gtk
