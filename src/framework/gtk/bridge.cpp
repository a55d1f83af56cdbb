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
    JSCValue* result = jsc_value_new_string(pending->js, text.c_str());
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

// The message handler lives in a script world of its own, which no page
// script can enter; only the top frame's carrier script below runs there.
// Child frames (sandboxed ones included) therefore never reach the handler.
constexpr const char* kBridgeWorld = "tavelund-bridge";

// Runs in the bridge world of the top frame: carries calls from the page's
// world to the handler as text, and the answers back, by events on the
// shared window. A call is "<id>:<message json>"; an answer is
// "<id>:<envelope json>" or "<id>!<error text>".
constexpr const char* kCarrierScript = R"js((() => {
  const handler = window.webkit.messageHandlers.tavelund;
  const answer = (text) => window.dispatchEvent(new CustomEvent("tavelund:answer", { detail: text }));
  window.addEventListener("tavelund:call", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    const colon = text.indexOf(":");
    if (colon <= 0) return;
    const id = text.slice(0, colon);
    handler.postMessage(text.slice(colon + 1)).then(
      (reply) => answer(id + ":" + reply),
      (error) => answer(id + "!" + String((error && error.message) || error)));
  });
})();)js";

// Runs in the page's world of the top frame: the page's handler
// (window.webkit.messageHandlers.tavelund.postMessage, answering a promise).
constexpr const char* kPageHandlerScript = R"js((() => {
  let next = 1;
  const pending = new Map();
  window.addEventListener("tavelund:answer", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    const at = text.search(/[:!]/);
    const id = Number(text.slice(0, at));
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (text[at] === "!") {
      waiting.reject(new Error(text.slice(at + 1)));
      return;
    }
    try {
      waiting.resolve(JSON.parse(text.slice(at + 1)));
    } catch (error) {
      waiting.reject(error);
    }
  });
  const tavelund = Object.freeze({
    postMessage(message) {
      let text;
      try {
        text = JSON.stringify(message);
      } catch (error) {
        return Promise.reject(error);
      }
      if (typeof text !== "string") return Promise.reject(new Error("the message cannot be sent"));
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        window.dispatchEvent(new CustomEvent("tavelund:call", { detail: id + ":" + text }));
      });
    },
  });
  const handlers = Object.freeze({ tavelund });
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers: handlers }),
    writable: false,
    configurable: false,
  });
})();)js";

void add_top_frame_script(WebKitUserContentManager* content, const char* text, const char* world) {
  static const char* const allow[] = {"tavelund://*/*", nullptr};
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
            : webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

void connect_bridge(GtkApp* app, ViewWindow* window, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tavelund", kBridgeWorld);
  add_top_frame_script(content, kCarrierScript, kBridgeWorld);
  add_top_frame_script(content, kPageHandlerScript, nullptr);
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
  // The carrier sends the message as JSON text; anything else is refused.
  std::string message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = text ? text : "";
    g_free(text);
  }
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
