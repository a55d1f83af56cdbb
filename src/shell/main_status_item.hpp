#pragma once
// The application's status item "main": icon, tooltip, the menu "显示窗口" /
// "退出", and what its clicks do.

namespace framework {
class App;
}

namespace shell {

class StatusItem;

// Builds the status item "main" for `app` (main thread, once). Throws
// std::runtime_error when there is no icon to show at all.
StatusItem& create_main_status_item(framework::App& app);

}  // namespace shell
