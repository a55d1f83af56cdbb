// The script-message bridge: calls from our page's top frame go to the
// runtime; replies and events go back to the page that is still loaded.

#include <cstdio>

#include "framework/gtk/gtk_app.hpp"

namespace framework::gtk {
namespace {

using ojson = nlohmann::ordered_json;

struct MessageTarget {
  GtkApp* app;
  ViewWindow* window;
};

struct PendingReply {
  GtkApp* app;
  std::string label;
  unsigned long generation;
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

gboolean on_message_received(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
  target->app->on_message(*target->window, value, reply);
  return TRUE;
}

void deliver_reply(PendingReply* pending, const ojson& envelope) {
  ViewWindow* w = pending->app->find(pending->label);
  // A reply for a page that has since reloaded or closed is dropped.
  if (w && w->view && w->generation == pending->generation) {
    const std::string text = envelope.dump(-1, ' ', false, ojson::error_handler_t::replace);
    JSCValue* result = jsc_value_new_from_json(pending->js, text.c_str());
    if (result) {
      webkit_script_message_reply_return_value(pending->reply, result);
      g_object_unref(result);
    } else {
      webkit_script_message_reply_return_error_message(pending->reply, "reply could not be encoded");
    }
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js);
  delete pending;
}

}  // namespace

void connect_bridge(GtkApp* app, ViewWindow* window, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tavelund", nullptr);
  auto* target = new MessageTarget{app, window};
  g_signal_connect_data(content, "script-message-with-reply-received::tavelund", G_CALLBACK(on_message_received),
                        target, +[](gpointer p, GClosure*) { delete static_cast<MessageTarget*>(p); },
                        GConnectFlags(0));
}

void GtkApp::on_message(ViewWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Served only to our own pages: checked here on the view's current address,
  // never from anything the page sent. Arguments and replies are never logged.
  if (!w.view || !on_our_scheme(webkit_web_view_get_uri(w.view))) {
    std::fputs("[bridge] refused a call from a page outside the application\n", stderr);
    webkit_script_message_reply_return_error_message(reply, "the desktop bridge serves only the application's own pages");
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  const std::string message = json ? json : "";
  g_free(json);
  auto* pending = new PendingReply{this, w.label, w.generation, webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  runtime_->on_message(w.label, true, message, [pending](ojson envelope) { deliver_reply(pending, envelope); });
}

void GtkApp::add_bridge(Backend& b) {
  b.deliver_event = [this](const std::string& label, const std::string& event, const std::string& payload) {
    ViewWindow* w = find(label);
    if (!w || !w->view || !on_our_scheme(webkit_web_view_get_uri(w->view))) return;
    // The values go in as arguments of the function, never into its text.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    static const char* body =
        "const events = window.__TAVELUND_EVENTS__;"
        "if (events && typeof events.dispatch === 'function') events.dispatch(name, payload);";
    webkit_web_view_call_async_javascript_function(w->view, body, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  };
}

}  // namespace framework::gtk
