#pragma once

namespace shell {

// Assembles the application and runs its event loop; ends the process with
// the requested exit code and never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace shell
