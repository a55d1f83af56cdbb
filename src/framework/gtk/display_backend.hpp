#pragma once
// Which display GTK opens, and what it lets a top-level window do.

#include "framework/seam.hpp"

namespace framework::gtk {

// Before GTK opens its display: an X display set beside a Wayland one is
// preferred, unless the user chose a backend (GDK_BACKEND).
void prefer_x_display();

// What the display GTK opened lets a top-level window do.
WindowAbilities display_window_abilities();

}  // namespace framework::gtk
