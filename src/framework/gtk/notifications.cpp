// Desktop notifications over the session bus's notification service.

#include <functional>
#include <string>

#include "framework/dbus_text.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/session_bus.hpp"

namespace framework::gtk {

void GtkApp::add_notifications(Backend& b) {
  b.notify = [this](const std::string& title, const std::string& body, std::function<void(std::string)> done) {
    std::string why;
    GDBusConnection* bus = session_bus(&why);
    if (!bus) {
      done(why);
      return;
    }
    // Page text, cut to what a notification shows; the service reads markup
    // in the body, so it is escaped after the cut.
    const std::string shown_title = cut_utf8(title, kMaxNotificationTitleBytes);
    const std::string shown_body = cut_utf8(body, kMaxNotificationBodyBytes);
    gchar* escaped = g_markup_escape_text(shown_body.c_str(), -1);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* params = g_variant_new("(susssasa{sv}i)", runtime_->context().package.name.c_str(), 0u, "",
                                     shown_title.c_str(), escaped, &actions, &hints, -1);
    g_free(escaped);
    auto* callback = new std::function<void(std::string)>(std::move(done));
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           +[](GObject* source, GAsyncResult* result, gpointer data) {
                             auto* cb = static_cast<std::function<void(std::string)>*>(data);
                             GError* err = nullptr;
                             GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
                             if (reply) g_variant_unref(reply);
                             (*cb)(err ? err->message : "");
                             if (err) g_error_free(err);
                             delete cb;
                           },
                           callback);
  };
}

}  // namespace framework::gtk
