// Which display the windows run on, and what it lets them do.
//
// GTK takes its Wayland backend whenever WAYLAND_DISPLAY is set, before an X
// display that is set beside it (Xwayland, as a GNOME session has). On
// Wayland a top-level window cannot stay above others, place itself or be
// translucent, so where an X display is there the windows go to it and its
// window manager does all three. A GDK_BACKEND the user chose stays theirs.

#include "framework/gtk/display_backend.hpp"

#include <gdk/gdkwayland.h>

#include <cstdlib>

namespace framework::gtk {
namespace {

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

void prefer_x_display() {
  if (is_set("GDK_BACKEND") || !is_set("DISPLAY")) return;
  // Wayland stays the fallback: an X display that does not answer leaves
  // the windows where GTK would have put them.
  gdk_set_allowed_backends("x11,wayland");
}

WindowAbilities display_window_abilities() {
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) return {.keep_above = false, .position = false, .opacity = false};
  return {};
}

}  // namespace framework::gtk
