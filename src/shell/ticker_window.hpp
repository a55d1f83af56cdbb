#pragma once
// "set_ticker_window": opens, shows, places and closes the one-line ticker
// window. All of one call's window work happens in one main-thread step, so
// calls take effect in the order they were made: a quick close then open
// can never have the earlier close destroy the newly shown window.

#include <functional>
#include <optional>
#include <string>

#include "framework/command.hpp"
#include "framework/seam.hpp"
#include "framework/window_description.hpp"

namespace framework {
class App;
}

namespace shell {

inline constexpr double kTickerWidth = 120;
inline constexpr double kTickerHeight = 24;

struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

// The window "ticker" as it is created.
framework::WindowDescription ticker_window_description();

// Where a new ticker window goes, in logical points from the desktop origin:
// the wanted point when it lies within the monitor's range, else centred
// 48 points above the monitor's bottom edge; with no monitor, the wanted
// point unchecked, or nothing (left where the system put it).
std::optional<LogicalPoint> ticker_position(const std::optional<framework::MonitorInfo>& monitor,
                                            std::optional<double> x, std::optional<double> y);

using MonitorQuery = std::function<std::optional<framework::MonitorInfo>(const std::string& label)>;

// Runs on the main thread. Rejects only when the window cannot be created.
framework::CommandOutcome set_ticker_window(framework::App& app, const MonitorQuery& monitor_of, bool visible,
                                            std::optional<double> x, std::optional<double> y);

}  // namespace shell
