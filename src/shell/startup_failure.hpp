#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell {

// Every start-up failure ends the process at once with status 101, after one
// line on standard error; nothing is unwound or flushed but stderr.
[[noreturn]] inline void fail_start_up(const std::string& message) {
  std::fprintf(stderr, "tavelund: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace shell
