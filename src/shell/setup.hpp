#pragma once

namespace framework {
class App;
}

namespace shell {

// Runs once on the main thread when the loop is ready and window "main"
// exists: hides "main" when any process argument equals "--hidden", else
// shows and focuses it.
void setup_shell(framework::App& app);

}  // namespace shell
