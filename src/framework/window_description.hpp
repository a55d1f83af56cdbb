#pragma once
// What a window is created from: the configuration's declaration of "main",
// or a description built at run time (the ticker window).

#include <optional>
#include <string>

namespace framework {

struct WindowDescription {
  std::string label;
  std::string url = "index.html";  // relative to the scheme root
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> x;  // logical points; unset lets the platform place it
  std::optional<double> y;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool center = false;
  bool create = true;  // created when the loop is ready (declared windows only)
};

}  // namespace framework
