#include "shell/run.hpp"

#include <cstdio>
#include <cstdlib>

namespace shell {

void run(int, char**) {
  std::fputs("tavelund: the desktop shell is not built yet\n", stderr);
  std::exit(101);
}

}  // namespace shell
