/*
 * Opens, re-shows or closes one small window and works out where a new one goes. A show request
 * first looks the window up by label: one that exists is shown where it stands, and only a newly
 * created one is placed, from the monitor the query reports and the wanted point. The label in the
 * description must equal the one looked up, or each show would try to create another window.
 */
#include "shell/ticker_window.hpp"

#include <algorithm>

#include "framework/app.hpp"

namespace shell {

framework::WindowDescription ticker_window_description() {
  framework::WindowDescription d;
  d.label = "ticker";
  d.url = "index.html?view=ticker";
  d.title = "Tavelund行情条";
  d.width = kTickerWidth;
  d.height = kTickerHeight;
  d.resizable = false;
  d.decorations = false;
  d.always_on_top = true;
  d.visible = true;
  d.focus = true;
  d.create = false;
  return d;
}

std::optional<LogicalPoint> ticker_position(const std::optional<framework::MonitorInfo>& monitor,
                                            std::optional<double> x, std::optional<double> y) {
  // One coordinate without the other counts as no wanted point.
  const bool given = x.has_value() && y.has_value();
  if (!monitor || monitor->scale <= 0) {
    if (given) return LogicalPoint{*x, *y};
    return std::nullopt;
  }
  // Dividing by the scale gives logical points: 1920 by 1080 at scale 1.5 is 1280 by 720, so the
  // top-left corner may reach 1160, 696.
  const double max_x = monitor->width / monitor->scale - kTickerWidth;
  const double max_y = monitor->height / monitor->scale - kTickerHeight;
  // On a monitor smaller than the window the limit is negative; raising it to 0 still accepts 0 on
  // that axis.
  if (given && *x >= 0 && *x <= std::max(max_x, 0.0) && *y >= 0 && *y <= std::max(max_y, 0.0)) {
    return LogicalPoint{*x, *y};
  }
  // For 1280 by 720 this gives 580, 648: the window ends at 672, 48 above the bottom.
  return LogicalPoint{max_x * 0.5, max_y - 48};
}

framework::CommandOutcome set_ticker_window(framework::App& app, const MonitorQuery& monitor_of, bool visible,
                                            std::optional<double> x, std::optional<double> y) {
  const auto label = std::string("ticker");
  framework::Window* existing = app.window(label);
  if (!visible) {
    // A close request, as if its close button were pressed.
    if (existing) existing->close();
    return framework::CommandOutcome::resolved(nullptr);
  }
  if (existing) {
    existing->show();
    // Window managers drop keep-above across hide and show.
    existing->set_always_on_top(true);
    return framework::CommandOutcome::resolved(nullptr);
  }
  framework::Window* created = app.create_window(ticker_window_description());
  if (!created) return framework::CommandOutcome::rejected("failed to create the ticker window");
  // An empty query is allowed and means no monitor; calling an empty std::function would throw.
  const auto monitor = monitor_of ? monitor_of(label) : std::nullopt;
  if (const auto place = ticker_position(monitor, x, y)) created->set_position(place->x, place->y);
  return framework::CommandOutcome::resolved(nullptr);
}

}  // namespace shell
