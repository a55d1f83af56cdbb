// The notification plugin's desktop notifications, through the app's one
// notification sender.

#include <functional>
#include <string>

#include "framework/gtk/gtk_app.hpp"
#include "framework/notify_sender.hpp"

namespace framework::gtk {

void GtkApp::add_notifications(Backend& b) {
  b.notify = [this](const std::string& title, const std::string& body, std::function<void(std::string)> done) {
    send_notification({runtime_->display_name(), title, body, false},
                      [done = std::move(done)](std::uint32_t, GDBusConnection*, const std::string& failure) {
                        done(failure);
                      });
  };
}

}  // namespace framework::gtk
