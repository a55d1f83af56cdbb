// The script-message bridge: calls from our page's top frame go to the
// runtime; replies and events go back to the page that is still loaded.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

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

// UTF-16 code units in a string value, without copying it out of the engine.
double text_length(JSCValue* value) {
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const double n = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  if (length) g_object_unref(length);
  return n;
}

// The first `units` of a string value, copied out of the engine without the
// rest (the engine's slice shares the text).
std::string text_head(JSCValue* value, std::size_t units) {
  std::string head;
  JSCValue* slice = jsc_value_object_invoke_method(value, "slice", G_TYPE_INT, 0, G_TYPE_INT,
                                                   static_cast<int>(units), G_TYPE_NONE);
  if (slice && jsc_value_is_string(slice)) {
    char* text = jsc_value_to_string(slice);
    if (text) head = text;
    g_free(text);
  }
  if (slice) g_object_unref(slice);
  return head;
}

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

// A message taken from the engine that waits for its idle turn. Its length
// counts against the waiting cap from its arrival (the ticket): the engine
// keeps its text alive until then. A long one is copied a slice an idle
// turn, so that copying it never holds the window's thread for long.
struct WaitingMessage {
  PendingReply* pending;
  JSCValue* value;
  std::shared_ptr<MessageTicket> ticket;
  std::size_t units = 0;   // its length in UTF-16 units
  std::size_t copied = 0;  // units copied so far
  std::string message;
};

constexpr std::size_t kCopySliceUnits = 128u << 10;

bool high_surrogate_at(JSCValue* value, std::size_t index) {
  JSCValue* code = jsc_value_object_invoke_method(value, "charCodeAt", G_TYPE_DOUBLE, static_cast<double>(index),
                                                  G_TYPE_NONE);
  const double unit = code && jsc_value_is_number(code) ? jsc_value_to_double(code) : 0;
  if (code) g_object_unref(code);
  return unit >= 0xD800 && unit <= 0xDBFF;
}

// Copies the next slice of a long message; false on a failure of the engine.
bool copy_next_slice(WaitingMessage& waiting) {
  std::size_t end = std::min(waiting.units, waiting.copied + kCopySliceUnits);
  // A character of two units stays whole within one slice.
  if (end < waiting.units && high_surrogate_at(waiting.value, end - 1)) --end;
  JSCValue* slice = jsc_value_object_invoke_method(waiting.value, "slice", G_TYPE_DOUBLE,
                                                   static_cast<double>(waiting.copied), G_TYPE_DOUBLE,
                                                   static_cast<double>(end), G_TYPE_NONE);
  bool ok = false;
  if (slice && jsc_value_is_string(slice)) {
    char* text = jsc_value_to_string(slice);
    if (text) {
      waiting.message += text;
      ok = true;
    }
    g_free(text);
  }
  if (slice) g_object_unref(slice);
  waiting.copied = end;
  return ok;
}

gboolean route_waiting_message(gpointer data) {
  auto* waiting = static_cast<WaitingMessage*>(data);
  if (jsc_value_is_string(waiting->value)) {
    if (waiting->units <= kCopySliceUnits) {
      char* text = jsc_value_to_string(waiting->value);
      waiting->message = text ? text : "";
      g_free(text);
    } else {
      if (!copy_next_slice(*waiting)) {
        // What cannot be copied whole is not handed on in part.
        waiting->message.clear();
        waiting->copied = waiting->units;
      }
      if (waiting->copied < waiting->units) return G_SOURCE_CONTINUE;
    }
  }
  std::unique_ptr<WaitingMessage> done(waiting);
  PendingReply* pending = done->pending;
  g_object_unref(done->value);
  pending->app->runtime().on_message(
      pending->label, true, std::move(done->message), [pending](ojson envelope) { deliver_reply(pending, envelope); },
      std::move(done->ticket));
  return G_SOURCE_REMOVE;
}

// The message handler lives in a script world of its own, which no page
// script can enter; only the top frame's carrier script below runs there.
// Child frames (sandboxed ones included) therefore never reach the handler.
constexpr const char* kBridgeWorld = "tavelund-bridge";

// The two scripts below meet on a private port: a detached element that the
// bridge world makes and hands over once, at document start, before any other
// script of the page or any frame exists. Calls and answers travel as events
// on that element, which no other frame (and no later script) can reach, so
// an event dispatched on the window by someone else carries nothing. A call is
// "<id>:<message json>"; an answer is "<id>:<envelope json>" or "<id>!<error>".
// Which of the two runs first is not fixed, so each side asks and offers.

// Runs in the bridge world of the top frame: carries calls to the handler and
// the answers back. While more than a budget of sent text is unanswered it
// holds further calls, in their order: the engine hands every message that
// has arrived to the window's thread in one go, so what arrives at once is
// what the window's thread may be held by.
constexpr const char* kCarrierScript = R"js((() => {
  const handler = window.webkit.messageHandlers.tavelund;
  const limit = __LIMIT__;
  const tooLarge = __TOO_LARGE__;
  const budget = __BUDGET__;
  const held = [];
  let first = 0;
  let unanswered = 0;
  const port = document.createElement("tavelund-port");
  let taken = false;
  const answer = (text) => port.dispatchEvent(new CustomEvent("tavelund:answer", { detail: text }));
  const offer = () => {
    if (!taken) window.dispatchEvent(new MouseEvent("tavelund:port", { relatedTarget: port }));
  };
  port.addEventListener("tavelund:taken", () => {
    taken = true;
    window.removeEventListener("tavelund:ask", offer);
  });
  port.addEventListener("tavelund:call", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    const colon = text.indexOf(":");
    if (colon <= 0) return;
    const id = text.slice(0, colon);
    // Refused before it is handed over: the copy to the handler is the
    // expensive part, and it would be made on the window's thread.
    if (text.length - colon - 1 > limit) {
      answer(id + "!" + tooLarge);
      return;
    }
    held.push({ id, message: text.slice(colon + 1) });
    send();
  });
  // Sends held calls while they fit the budget; one call at least is always
  // under way, so a call as long as the limit still goes.
  const send = () => {
    while (first < held.length && (unanswered === 0 || unanswered + held[first].message.length <= budget)) {
      const { id, message } = held[first];
      held[first++] = undefined;
      if (first === held.length) {
        held.length = 0;
        first = 0;
      }
      unanswered += message.length;
      const settle = (text) => {
        unanswered -= message.length;
        answer(text);
        send();
      };
      handler.postMessage(message).then(
        (reply) => settle(id + ":" + reply),
        (error) => settle(id + "!" + String((error && error.message) || error)));
    }
  };
  window.addEventListener("tavelund:ask", offer);
  offer();
})();)js";

// Runs in the page's world of the top frame: the page's handler
// (window.webkit.messageHandlers.tavelund.postMessage, answering a promise).
// It keeps its own copies of everything it calls, since a page script may
// replace the shared ones later. It serves only the top frame's own scripts
// (the page has no frames; a frame reaching up into the top frame would
// otherwise speak for the page): it refuses while a child frame exists and
// for a message made in another frame, and once the handler has been looked
// up while a child frame existed (the only way a frame reaches it, and a
// frame may detach itself before calling), it refuses until the page loads
// again.
constexpr const char* kPageHandlerScript = R"js((() => {
  const apply = Reflect.apply;
  const getPrototypeOf = Object.getPrototypeOf;
  const objectPrototype = Object.prototype;
  const describe = Object.getOwnPropertyDescriptor;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const addListener = EventTarget.prototype.addEventListener;
  const removeListener = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const detailOf = describe(CustomEvent.prototype, "detail").get;
  const relatedTargetOf = describe(MouseEvent.prototype, "relatedTarget").get;
  const Custom = CustomEvent;
  const Plain = Event;
  const PromiseOf = Promise;
  const ErrorOf = Error;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const slice = String.prototype.slice;
  const search = String.prototype.search;
  const separator = /[:!]/;
  const NumberOf = Number;
  const MapOf = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  let frameCount = null;
  for (let o = window; o && !frameCount; o = getPrototypeOf(o)) {
    const d = describe(o, "length");
    if (d && d.get) frameCount = d.get;
  }
  const limit = __LIMIT__;
  const tooLarge = __TOO_LARGE__;
  const notFromPage = "the desktop bridge serves only the page's own top frame";

  let port = null;
  const take = (event) => {
    if (port) return;
    port = apply(relatedTargetOf, event, []);
    apply(removeListener, window, ["tavelund:port", take]);
    apply(dispatch, port, [new Plain("tavelund:taken")]);
    apply(addListener, port, ["tavelund:answer", onAnswer]);
  };
  let next = 1;
  const pending = new MapOf();
  const onAnswer = (event) => {
    const text = apply(detailOf, event, []);
    if (typeof text !== "string") return;
    const at = apply(search, text, [separator]);
    const id = NumberOf(apply(slice, text, [0, at]));
    const waiting = apply(mapGet, pending, [id]);
    if (!waiting) return;
    apply(mapDelete, pending, [id]);
    if (text[at] === "!") {
      waiting.reject(new ErrorOf(apply(slice, text, [at + 1])));
      return;
    }
    try {
      waiting.resolve(parse(apply(slice, text, [at + 1])));
    } catch (error) {
      waiting.reject(error);
    }
  };
  apply(addListener, window, ["tavelund:port", take]);
  apply(dispatch, window, [new Plain("tavelund:ask")]);

  const refused = (text) => new PromiseOf((_, reject) => reject(new ErrorOf(text)));
  const hasChildFrames = () => !frameCount || apply(frameCount, window, []) !== 0;
  let reachedFromAFrame = false;

  const tavelund = freeze({
    postMessage(message) {
      if (!port) return refused("the desktop bridge is not connected");
      const ownMessage = message !== null && typeof message === "object" && getPrototypeOf(message) === objectPrototype;
      if (reachedFromAFrame || hasChildFrames() || !ownMessage) return refused(notFromPage);
      let text;
      try {
        text = stringify(message);
      } catch (error) {
        return new PromiseOf((_, reject) => reject(error));
      }
      if (typeof text !== "string") return refused("the message cannot be sent");
      if (text.length > limit) return refused(tooLarge);
      return new PromiseOf((resolve, reject) => {
        const id = next++;
        apply(mapSet, pending, [id, { resolve, reject }]);
        apply(dispatch, port, [new Custom("tavelund:call", { detail: id + ":" + text })]);
      });
    },
  });
  const shell = freeze({ messageHandlers: freeze({ tavelund }) });
  defineProperty(window, "webkit", {
    get() {
      if (hasChildFrames()) reachedFromAFrame = true;
      return shell;
    },
    configurable: false,
  });
})();)js";

// A script with the message limits written in (numbers and a fixed text, no
// page value).
std::string with_limits(std::string script) {
  const auto put = [&](std::string_view key, const std::string& value) {
    for (auto at = script.find(key); at != std::string::npos; at = script.find(key, at + value.size())) {
      script.replace(at, key.size(), value);
    }
  };
  put("__LIMIT__", std::to_string(kMaxMessageLength));
  put("__BUDGET__", std::to_string(kMaxUnansweredMessageText));
  put("__TOO_LARGE__", "\"" + message_too_large() + "\"");
  return script;
}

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
  add_top_frame_script(content, with_limits(kCarrierScript).c_str(), kBridgeWorld);
  add_top_frame_script(content, with_limits(kPageHandlerScript).c_str(), nullptr);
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
  note_page_message(w);
  // The carrier sends the message as JSON text; anything else is refused.
  // Its length is read before the text is copied, in the unit the page and
  // the runtime count (UTF-16 code units), and it is let in or refused by it
  // at once: a message that waits keeps its text alive in the engine.
  std::size_t units = 0;
  std::string head;
  if (jsc_value_is_string(value)) {
    const double length = text_length(value);
    units = length > kMaxMessageLength ? kMaxMessageLength + 1 : static_cast<std::size_t>(length);
    // Past the window thread's size only a command with a thread of its own
    // is let in; its name is read from the message's head alone.
    if (units > kMaxWindowThreadMessageLength && units <= kMaxMessageLength) {
      head = text_head(value, kMessageHeadLength);
    }
  }
  MessageAdmission admission = runtime_->admit_message(units, head);
  if (!admission.ticket) {
    webkit_script_message_reply_return_error_message(reply, admission.refusal.c_str());
    return;
  }
  // The copy and the routing wait for an idle turn of the loop, one message a
  // turn in the order they came: the engine hands over every message that
  // has arrived in one go, and a page that sends many at once would
  // otherwise hold the window (and what it serves on the session bus) until
  // the last was copied.
  auto* pending = new PendingReply{this, w.label, w.generation, webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  auto* waiting = new WaitingMessage{pending, JSC_VALUE(g_object_ref(value)), std::move(admission.ticket), units, 0, {}};
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, route_waiting_message, waiting, nullptr);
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
