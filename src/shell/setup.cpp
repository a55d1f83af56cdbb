#include "shell/setup.hpp"

#include <algorithm>

#include "framework/app.hpp"

namespace shell {

void setup_shell(framework::App& app) {
  framework::Window* main = app.window("main");
  if (!main) return;
  const auto& args = app.args();
  const bool hidden = args.size() > 1 && std::find(args.begin() + 1, args.end(), "--hidden") != args.end();
  if (hidden) {
    main->hide();
  } else {
    main->show();
    main->focus();
  }
}

}  // namespace shell
