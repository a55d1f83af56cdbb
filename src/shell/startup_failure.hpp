#pragma once

#include <string>

#include "framework/startup_failure.hpp"

namespace shell {

// Every start-up failure ends the process at once with status 101, after one
// line on standard error (and, on a display, the same text in a window);
// nothing is unwound or flushed but stderr.
[[noreturn]] inline void fail_start_up(const std::string& message) {
  framework::end_failed_start("tavelund: " + message);
}

}  // namespace shell
