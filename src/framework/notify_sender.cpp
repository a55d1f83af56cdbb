/*
 * Turns notification requests into asynchronous Notify calls on the session bus. send_notification
 * registers with the bus before anything else, then calls at once if there is a connection, or
 * queues the request while the first attempt is still undecided. The two callbacks in use_bus
 * empty that queue, by sending each request or by failing it with the reason. The queue and its
 * flags live in the one Sender that these functions share.
 */
#include "framework/notify_sender.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "framework/dbus_text.hpp"
#include "framework/session_bus.hpp"
#include "text/utf8.hpp"

namespace framework {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Requests that may wait for the first connection.
constexpr std::size_t kMostWaiting = 16;

struct Request {
  NotifyRequest request;
  NotifyDone done;
};

struct Sender {
  bool using_bus = false;
  bool first_outcome = false;  // the first connection was made or failed
  std::vector<Request> waiting;
};

Sender& sender() {
  static auto* s = new Sender();
  return *s;
}

void call_notify(GDBusConnection* bus, Request r) {
  const std::string title(text::cut_utf8(r.request.title, kMaxNotificationTitleBytes));
  const std::string body_text(text::cut_utf8(r.request.body, kMaxNotificationBodyBytes));
  // Escaping follows the cut: the other way round, the cut could fall inside an entity, and one
  // ampersand would count as five bytes.
  gchar* body = g_markup_escape_text(body_text.c_str(), -1);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (r.request.clickable) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "打开");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // g_variant_new copies the strings and uses up both builders, so body can be freed right after.
  // The 0 replaces no earlier notification, and the -1 leaves the display time to the service.
  GVariant* params = g_variant_new("(susssasa{sv}i)", r.request.app_name.c_str(), 0u, "", title.c_str(), body,
                                   &actions, &hints, -1);
  g_free(body);
  auto* done = new NotifyDone(std::move(r.done));
  g_dbus_connection_call(bus, kService, kPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         [](GObject* source, GAsyncResult* result, gpointer data) {
                           // Takes back the heap copy made for the C callback, so it is freed on
                           // the failure path and the success path alike.
                           std::unique_ptr<NotifyDone> finish(static_cast<NotifyDone*>(data));
                           GError* error = nullptr;
                           GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                           if (reply == nullptr) {
                             const std::string why = error != nullptr ? error->message : "no reply";
                             if (error != nullptr) g_error_free(error);
                             (*finish)(0, nullptr, why);
                             return;
                           }
                           guint32 id = 0;
                           g_variant_get(reply, "(u)", &id);
                           g_variant_unref(reply);
                           (*finish)(id, G_DBUS_CONNECTION(source), "");
                         },
                         done);
}

void use_bus() {
  Sender& s = sender();
  if (s.using_bus) return;
  // Set before the registration, so a send made from inside it does not register a second time.
  s.using_bus = true;
  use_session_bus({[](GDBusConnection* bus) {
                     Sender& s = sender();
                     s.first_outcome = true;
                     auto waiting = std::move(s.waiting);
                     s.waiting.clear();
                     for (auto& r : waiting) call_notify(bus, std::move(r));
                   },
                   [](const std::string& reason) {
                     Sender& s = sender();
                     s.first_outcome = true;
                     // The flag is set and the queue moved out first, because done may send again
                     // and must not add to the list being walked.
                     auto waiting = std::move(s.waiting);
                     s.waiting.clear();
                     for (auto& r : waiting) r.done(0, nullptr, reason);
                   }});
}

}  // namespace

void send_notification(NotifyRequest request, NotifyDone done) {
  use_bus();
  Sender& s = sender();
  std::string why;
  if (GDBusConnection* bus = session_bus(&why)) {
    call_notify(bus, {std::move(request), std::move(done)});
    return;
  }
  if (s.first_outcome) {
    done(0, nullptr, why);
    return;
  }
  // Sixteen requests may wait; the seventeenth fails here.
  if (s.waiting.size() >= kMostWaiting) {
    done(0, nullptr, why + "; " + std::to_string(kMostWaiting) + " notifications wait for the session bus already");
    return;
  }
  s.waiting.push_back({std::move(request), std::move(done)});
}

}  // namespace framework
