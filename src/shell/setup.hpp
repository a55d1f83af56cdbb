#pragma once

namespace framework {
class App;
class Window;
}  // namespace framework

namespace shell {

// Runs once on the main thread when the loop is ready and window "main"
// exists: builds the status item "main", hides "main" when any process
// argument (the program path included) is exactly "--hidden" and otherwise
// shows and focuses it, turns on dragging by the background, and makes a
// close request hide the window instead of closing it. A status item or a
// main window that cannot be had ends start-up with 101.
void setup_shell(framework::App& app);

// Keeps the title-bar buttons centred on platforms that have them; Linux
// windows have none, so this does nothing here.
void center_traffic_lights(framework::Window& window);

}  // namespace shell
