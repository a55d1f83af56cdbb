// The platform side of the desktop layer on GTK 3 and WebKitGTK 4.1: the
// GtkApplication, one window with one web view per label, the private scheme,
// the script-message bridge, event delivery, and the desktop services. All
// behaviour above the platform lives in Runtime; this file only fills the seam.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "framework/builder.hpp"
#include "framework/plugins.hpp"

// G_CALLBACK for lambdas, whose bodies may hold commas.
#define CALLBACK(...) G_CALLBACK((__VA_ARGS__))

namespace framework {
namespace {

using ojson = nlohmann::ordered_json;

// The trailing slash is part of the rule. Without it, an address whose host merely begins with the
// same characters as kOrigin would pass the prefix test below.
const std::string kRootPrefix = std::string(kOrigin) + "/";

// A null address counts as foreign, which covers a view that has not loaded anything yet. The bare
// origin is compared separately because it lacks the slash that kRootPrefix ends in.
bool on_our_scheme(const char* uri) {
  if (!uri) return false;
  const std::string_view text(uri);
  return text == kOrigin || text.rfind(kRootPrefix, 0) == 0;
}

// A press that moves at least this far (logical points) starts a window move.
constexpr double kDragThreshold = 4;

// State kept per label beside the GTK widgets. windows_ owns it through a unique_ptr, so its
// address stays fixed while signal handlers hold it as a raw pointer. The entry outlives its
// widget for a moment: window becomes null on destroy, and the entry is erased later by a posted
// task.
struct ViewWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The last value asked for, not one read back from the window manager. show applies it again and
  // geometry reports it.
  bool keep_above = false;
  std::optional<std::pair<int, int>> hidden_at;  // position when last hidden
  bool background_drag = false;
  // True between a primary press and its release, the start of a drag, or a change of the
  // background_drag setting. Motion is ignored while it is false.
  bool pressing = false;
  // Where the press happened, in root (screen) coordinates, so the distance stays right whatever
  // the window's own position is.
  double press_x = 0, press_y = 0;
  // Position and size last reported to the runtime, in logical pixels. The starting values cannot
  // match a real window, so the first configure event reports both a move and a resize.
  int last_x = INT32_MIN, last_y = INT32_MIN, last_w = -1, last_h = -1;
  // Bumped on every new page load, so replies to the old page are dropped.
  unsigned long generation = 0;
};

class GtkApp;

// What one script call needs until its answer is ready. It names the window by label instead of by
// pointer, because the window may be gone by then. It holds a reference on both the reply and the
// script context, and deliver_reply releases them.
struct PendingReply {
  GtkApp* app;
  std::string label;
  unsigned long generation;
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// Joins three parties: GTK signals come in, the Runtime decides, and the Backend closures from
// make_backend carry its decisions back to the widgets. The closures and the signal handlers hold
// a raw pointer to this object, so it must stay at one address and outlive the main loop.
class GtkApp final : public Application {
 public:
  GtkApp(Builder& builder, Context context, int argc, char** argv);
  ~GtkApp() override;
  App& app() override { return *runtime_; }
  int run(RunEventHandler handler) override;

 private:
  Backend make_backend();
  void on_startup();
  void on_activate();
  // Returns null for an unknown label. A result may still have a null window if the widget was
  // just destroyed, so callers check that as well. Don't keep the pointer across a return to the
  // main loop, since the entry may be erased there.
  ViewWindow* find(const std::string& label) {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  bool create_window(const WindowDescription& d, const std::string& shell_json,
                     const std::vector<std::string>& scripts, WebKitWebView* related = nullptr);
  WebKitWebView* automation_view();

 public:
  void on_message(ViewWindow& w, JSCValue* value, WebKitScriptMessageReply* reply);

 private:

  // Must run once for each PendingReply: it deletes the object at the end, whether or not an
  // answer was sent.
  static void deliver_reply(PendingReply* pending, const ojson& envelope);

  int argc_;
  // Borrowed from the caller, not copied. It is read again in run, so it must still be valid then.
  char** argv_;
  bool automation_ = false;
  // Set by the first activation and never cleared. It separates the one-time set-up from later
  // activations, which are reopen events.
  bool activated_ = false;
  // Set once the driver has received the start-up view. From then on automation_view makes new
  // windows, and create_window requests relate their view to "main".
  bool handed_main_to_driver_ = false;
  // Counts the extra windows the driver asked for. It is the index into the label list and the
  // source of the number in "automation-<n>", and it goes up even if the creation then fails.
  int automation_windows_ = 0;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<Runtime> runtime_;
  // Keyed and sorted by label. automation_view relies on begin() being the lowest label when there
  // is no "main".
  std::map<std::string, std::unique_ptr<ViewWindow>, std::less<>> windows_;
  std::vector<std::string> page_scripts_;
  std::string shell_json_for_automation_;
  // The code given to quit. It is stored because g_application_quit takes no exit status, and run
  // returns it once the main loop has ended.
  int requested_exit_ = 0;
};

// Keeps the program name as the first element and turns a null entry into an empty string, so
// positions match argv.
std::vector<std::string> to_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

// Starts at 1 to skip the program name and compares whole arguments, so "--automation=1" does not
// count as "--automation".
bool has_arg(int argc, char** argv, const char* wanted) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::strcmp(argv[i], wanted) == 0) return true;
  }
  return false;
}

// Runs one task queued by post. Exceptions are caught here because they must not unwind through
// GLib's C frames. Returning G_SOURCE_REMOVE makes the task run once, after which GLib calls
// free_posted. An exception not derived from std::exception is not caught.
gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[framework] a main-thread task failed: %s\n", error.what());
  }
  return G_SOURCE_REMOVE;
}

// The destroy notification of the idle source, so the task is freed after it ran and also if the
// source is removed before running.
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Order matters here: the environment is settled before any web context exists, GTK is opened
// before the application object, and the runtime is built before the signals that use it are
// connected. Startup and activation themselves happen later, inside run.
GtkApp::GtkApp(Builder& builder, Context context, int argc, char** argv) : argc_(argc), argv_(argv) {
  // Automation only when the driver started us that way; otherwise the
  // inspector variables must not reach the web context.
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  // Both conditions are needed: the flag alone, or a set but empty variable, leaves automation
  // off.
  automation_ = has_arg(argc, argv, "--automation") && inspector && *inspector;
  if (!automation_) {
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    throw std::runtime_error("cannot open a display (is DISPLAY set?)");
  }
  // Copied because context is moved into the runtime further down, while the identifier is still
  // needed for the error text here.
  const std::string identifier = context.identifier;
  // An ordinary launch is unique per identifier: a second one passes its activation to the running
  // process, where it becomes a reopen event. An automated run must stay its own process even if
  // the application is already open.
  GApplicationFlags flags = automation_ ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  gtk_app_ = gtk_application_new(identifier.c_str(), flags);
  if (!gtk_app_) throw std::runtime_error("invalid application identifier " + identifier);
  // Options we accept; anything else ends the process as GApplication does.
  g_application_add_main_option(G_APPLICATION(gtk_app_), "hidden", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Start with the main window hidden", nullptr);
  g_application_add_main_option(G_APPLICATION(gtk_app_), "automation", 0, G_OPTION_FLAG_HIDDEN,
                                G_OPTION_ARG_NONE, "Allow a WebDriver session (tests)", nullptr);
  g_set_application_name(context.package.name.c_str());

  // make_backend runs while runtime_ is still null. That works because its closures capture this
  // and read runtime_ when they are called, not when they are made.
  runtime_ = builder.build_runtime(make_backend(), std::move(context), to_args(argc, argv));
  g_signal_connect_swapped(gtk_app_, "startup", CALLBACK(+[](GtkApp* self) { self->on_startup(); }), this);
  g_signal_connect_swapped(gtk_app_, "activate", CALLBACK(+[](GtkApp* self) { self->on_activate(); }), this);
}

GtkApp::~GtkApp() {
  windows_.clear();
  runtime_.reset();
  // Null if startup never ran, as in a second launch that handed its activation to the running
  // process.
  if (web_context_) g_object_unref(web_context_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

// Blocks until the main loop ends. A non-zero status from GApplication, such as for an unknown
// option, is returned as it is and raises no Exit event. Otherwise Exit is raised after the loop
// and the code stored by quit is returned, which is 0 if quit was never called.
int GtkApp::run(RunEventHandler handler) {
  runtime_->set_run_event_handler(std::move(handler));
  const int status = g_application_run(G_APPLICATION(gtk_app_), argc_, argv_);
  if (status != 0) return status;
  runtime_->on_run_event(RunEvent::Exit);
  return requested_exit_;
}

// Answers one request for the private scheme in a single step: the whole body is in memory before
// the response starts. The data pointer is the Runtime registered in on_startup, which must
// outlive any request.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* runtime = static_cast<Runtime*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse answer;
  if (runtime->context().serve_asset) {
    answer = runtime->context().serve_asset(uri ? uri : "");
  } else {
    // Without an asset source the page still receives a complete response, so the request does not
    // hang.
    answer = {500, "text/plain; charset=utf-8", "no embedded files", {}};
  }
  // g_bytes_new copies the body. WebKit may read the stream after this function has returned and
  // answer has been destroyed.
  auto* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  // The headers replace every header, Content-Type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // This call takes ownership of headers, which is why they are missing from the releases at the
  // end.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Runs once, in the process that owns the application, before the first activation. create_window
// refuses to work until web_context_ is set here.
void GtkApp::on_startup() {
  // One persistent store for every window: local storage survives restarts.
  const std::string base = std::string(g_get_user_data_dir()) + "/" + runtime_->context().identifier;
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + runtime_->context().identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The scheme must be registered before any view loads an address. The runtime is passed as a
  // plain pointer with no destroy notification, so the context does not own it.
  webkit_web_context_register_uri_scheme(web_context_, kScheme, serve_scheme, runtime_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Treats the pages like https ones: features that browsers limit to secure contexts work, and
  // the pages are not counted as insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  // Lets requests to this scheme take part in CORS checks, instead of being refused because the
  // scheme is unknown to them.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    // The session handlers are connected when a session begins, because the session object does
    // not exist earlier. "create-web-view" must return a view of this application, and
    // "will-close" ends the process through the runtime's normal exit.
    g_signal_connect(web_context_, "automation-started",
                     CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, GtkApp* self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, self->runtime_->context().package.name.c_str());
                       webkit_application_info_set_version(info, 1, 8, 6);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        CALLBACK(+[](WebKitAutomationSession*, GtkApp* app) -> WebKitWebView* {
                                          return app->automation_view();
                                        }),
                                        self);
                       g_signal_connect(session, "will-close",
                                        CALLBACK(+[](WebKitAutomationSession*, GtkApp* app) {
                                          app->runtime_->exit(0);
                                        }),
                                        self);
                     }),
                     this);
  }
}

void GtkApp::on_activate() {
  if (!activated_) {
    // Set before on_ready, so an activation or a driver request that arrives while set-up is
    // running does not start it a second time.
    activated_ = true;
    try {
      runtime_->on_ready();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "tavelund: the setup hook failed: %s\n", error.what());
      std::fflush(stderr);
      // Ends the process at once, without destructors or exit handlers, because the application is
      // only half built. _Exit need not flush streams, hence the fflush before it.
      std::_Exit(101);
    } catch (...) {
      std::fputs("tavelund: the setup hook failed\n", stderr);
      std::fflush(stderr);
      std::_Exit(101);
    }
    return;
  }
  // A second launch (or any later activation) is the reopen event.
  runtime_->on_run_event(RunEvent::Reopen);
}

// The first view the driver asks for is the real start-up's "main"; later
// ones are new windows labelled from TAVELUND_AUTOMATION_WINDOW_LABELS
// (comma-separated, in order), else "automation-<n>".
WebKitWebView* GtkApp::automation_view() {
  // The driver may ask before activation has created the declared windows.
  if (!activated_) on_activate();
  // "main" is preferred; without it, the first window in label order takes its place. If set-up
  // made no windows at all, main stays null and even the first request creates a new window.
  ViewWindow* main = windows_.empty() ? nullptr : windows_.begin()->second.get();
  if (ViewWindow* m = find("main")) main = m;
  if (main && !handed_main_to_driver_) {
    handed_main_to_driver_ = true;
    return main->view;
  }
  std::vector<std::string> labels;
  if (const char* list = std::getenv("TAVELUND_AUTOMATION_WINDOW_LABELS"); list && *list) {
    std::string text(list);
    // Splits on commas and keeps empty parts, so positions hold. The condition is <= so that a
    // trailing comma yields a last empty part: "a," gives "a" and "".
    for (std::size_t start = 0; start <= text.size();) {
      const auto comma = text.find(',', start);
      labels.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  const int index = automation_windows_++;
  // An empty or missing entry falls back to a number. With the list "a,,b" the extra windows are
  // "a", "automation-2" and "b", and the fourth is "automation-4".
  std::string label = index < static_cast<int>(labels.size()) && !labels[index].empty()
                          ? labels[index]
                          : "automation-" + std::to_string(index + 1);
  WindowDescription d;
  d.label = label;
  d.url = "index.html";
  d.title = runtime_->context().package.name;
  d.width = 400;
  d.height = 300;
  // The window is made through the runtime and not by calling this class's create_window, so the
  // runtime knows about it. The view is then looked up by label, as the runtime's call does not
  // return it.
  if (!runtime_->create_window(d)) return nullptr;
  ViewWindow* w = find(label);
  return w ? w->view : nullptr;
}

// Returning FALSE leaves the decision to WebKit's default; returning TRUE says it was made here.
// Responses must be let through first, because the cast below is valid for navigation decisions
// only.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages never open windows of their own; links go to the link opener.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // about:blank and about:srcdoc are allowed because empty and inline frames load them. They pass
  // navigation but not on_our_scheme, so a view showing one cannot use the bridge.
  if (on_our_scheme(uri) || (uri && (std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0))) {
    return FALSE;
  }
  std::fputs("[framework] refused a navigation away from the application's pages\n", stderr);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_message_received(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);

// The data for the script-message signal. The signal connection owns it and deletes it when the
// closure goes away; the window pointer inside is borrowed from windows_.
struct MessageTarget {
  GtkApp* app;
  ViewWindow* window;
};

// Builds scripts, view and window in that order, connects the handlers, stores the entry and then
// starts loading. It returns false if startup has not run or the label is taken. A label stays
// taken after its window is destroyed until the posted erase has run.
bool GtkApp::create_window(const WindowDescription& d, const std::string& shell_json,
                           const std::vector<std::string>& scripts, WebKitWebView* related) {
  if (!web_context_ || find(d.label)) return false;
  auto w = std::make_unique<ViewWindow>();
  w->label = d.label;
  // A plain pointer for the handlers and for the code after the entry has been moved into the map.
  // The move transfers ownership but does not move the object.
  ViewWindow* raw = w.get();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  static const char* const allow[] = {"tavelund://*/*", nullptr};
  // The JSON is pasted in as script source, so it must be a complete, valid expression. If it is
  // not, the script fails to parse and the page has no __TAVELUND_SHELL__.
  const std::string shell_script = "Object.defineProperty(window, \"__TAVELUND_SHELL__\", {value: Object.freeze(" +
                                   shell_json + "), writable: false, configurable: false});";
  WebKitUserScript* shell = webkit_user_script_new(shell_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, shell);
  webkit_user_script_unref(shell);
  // Added after the shell script and injected at the same moment, in order, so each of these can
  // already read __TAVELUND_SHELL__. Like it, they run in the top frame only and on the addresses
  // in allow.
  for (const auto& text : scripts) {
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The name here must equal the detail after "::" in the signal below and the handler name the
  // page uses; otherwise messages do not arrive.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tavelund", nullptr);
  auto* target = new MessageTarget{this, raw};
  g_signal_connect_data(content, "script-message-with-reply-received::tavelund", G_CALLBACK(on_message_received),
                        target, +[](gpointer p, GClosure*) { delete static_cast<MessageTarget*>(p); },
                        GConnectFlags(0));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  // The two forms differ in where the context comes from: a related view takes it from the other
  // view, so web-context is left out there. These properties can be set at construction only,
  // hence g_object_new with the full list.
  GObject* object = related
                        ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                content, "settings", settings, "is-controlled-by-automation",
                                                automation_ ? TRUE : FALSE, nullptr))
                        : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                "user-content-manager", content, "settings", settings,
                                                "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  // The view holds its own references to both objects, so the ones from their creation are given
  // up here.
  g_object_unref(content);
  g_object_unref(settings);
  w->view = WEBKIT_WEB_VIEW(object);

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // Counts at commit, the point where the new document replaces the old one. A navigation that is
  // refused or fails earlier leaves the count alone, so replies to the page still showing remain
  // valid.
  g_signal_connect(w->view, "load-changed", CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, ViewWindow* vw) {
                     if (event == WEBKIT_LOAD_COMMITTED) ++vw->generation;
                   }),
                   raw);
  // The driver closes its windows through the view; a page may not close its
  // window that way (it asks the window module, under the permission table).
  if (automation_) {
    g_signal_connect(w->view, "close", CALLBACK(+[](WebKitWebView*, ViewWindow* vw) {
                       if (vw->window) gtk_widget_destroy(vw->window);
                     }),
                     raw);
  }
  // Dragging by the background: a primary press that moves a few points.
  gtk_widget_add_events(GTK_WIDGET(w->view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  // Remembers the press but returns FALSE, so the page still gets its click. The check for
  // GDK_BUTTON_PRESS leaves out the extra events GDK sends for double and triple clicks.
  g_signal_connect(w->view, "button-press-event", CALLBACK(+[](GtkWidget*, GdkEventButton* e, ViewWindow* vw) -> gboolean {
                     if (vw->background_drag && e->button == 1 && e->type == GDK_BUTTON_PRESS) {
                       vw->pressing = true;
                       vw->press_x = e->x_root;
                       vw->press_y = e->y_root;
                     }
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(w->view, "button-release-event", CALLBACK(+[](GtkWidget*, GdkEventButton*, ViewWindow* vw) -> gboolean {
                     vw->pressing = false;
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(w->view, "motion-notify-event", CALLBACK(+[](GtkWidget*, GdkEventMotion* e, ViewWindow* vw) -> gboolean {
                     // The button mask is checked as well as pressing, in case the release went
                     // elsewhere and the flag is out of date.
                     if (!vw->pressing || !vw->background_drag || !(e->state & GDK_BUTTON1_MASK)) return FALSE;
                     // Straight-line distance from the press. Moving by (2, 3) is about 3.6 and
                     // still counts as a click; moving by (3, 3) is about 4.2 and starts the drag.
                     if (std::hypot(e->x_root - vw->press_x, e->y_root - vw->press_y) < kDragThreshold) return FALSE;
                     // Cleared before the drag begins, because the window manager takes over the
                     // pointer and the view may not see the release. The drag starts from the
                     // press position, so the window does not jump by the threshold.
                     vw->pressing = false;
                     gtk_window_begin_move_drag(GTK_WINDOW(vw->window), 1, static_cast<int>(vw->press_x),
                                                static_cast<int>(vw->press_y), e->time);
                     return TRUE;
                   }),
                   raw);

  GtkWidget* window = gtk_application_window_new(gtk_app_);
  w->window = window;
  gtk_window_set_title(GTK_WINDOW(window), d.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(d.width), static_cast<int>(d.height));
  // One limit may be given alone; the other then becomes 1, which is no limit in practice.
  if (d.min_width || d.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(d.min_width.value_or(1));
    hints.min_height = static_cast<int>(d.min_height.value_or(1));
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), d.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), d.decorations);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), d.skip_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), d.focus);
  w->keep_above = d.always_on_top;
  gtk_window_set_keep_above(GTK_WINDOW(window), d.always_on_top);
  // A position needs both coordinates. With only one given it is ignored, and center decides.
  if (d.x && d.y) gtk_window_move(GTK_WINDOW(window), static_cast<int>(*d.x), static_cast<int>(*d.y));
  else if (d.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  const auto& icon = runtime_->context().default_window_icon_rgba;
  // The icon is used only if it is exactly 32 by 32 RGBA, 4096 bytes; any other size leaves the
  // window without one. The pixbuf does not copy the pixels, so the runtime's buffer must stay in
  // place and unchanged while the icon is in use.
  if (icon.size() == 32 * 32 * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  // The container takes over the view's floating reference, so from here the view belongs to the
  // window and goes with it.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));

  // Returning TRUE keeps the window open, FALSE lets GTK destroy it. The runtime is asked only if
  // it still knows the label; for a window it has forgotten, the close goes ahead.
  g_signal_connect(window, "delete-event", CALLBACK(+[](GtkWidget*, GdkEvent*, ViewWindow* vw) -> gboolean {
                     auto* self = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(vw->window), "tavelund-app"));
                     return self && self->app().window(vw->label) &&
                            static_cast<Runtime&>(self->app()).on_window_event(vw->label, WindowEventKind::CloseRequested);
                   }),
                   raw);
  // The handlers are plain functions that cannot capture this, and their one data argument is the
  // ViewWindow, so they find the application through the widget.
  g_object_set_data(G_OBJECT(window), "tavelund-app", this);
  // GTK sends this event for moves and resizes alike, and also when neither value changed.
  // Comparing with the last values turns it into separate Moved and Resized events without
  // repeats. Events carry device pixels: at scale 2, position (100, 50) is reported as (200, 100).
  g_signal_connect(window, "configure-event", CALLBACK(+[](GtkWidget* widget, GdkEventConfigure*, ViewWindow* vw) -> gboolean {
                     auto* self = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(widget), "tavelund-app"));
                     if (!self) return FALSE;
                     const int scale = gtk_widget_get_scale_factor(widget);
                     int x = 0, y = 0, width = 0, height = 0;
                     gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
                     gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
                     auto& runtime = static_cast<Runtime&>(self->app());
                     if (x != vw->last_x || y != vw->last_y) {
                       vw->last_x = x;
                       vw->last_y = y;
                       runtime.on_window_event(vw->label, WindowEventKind::Moved, x * scale, y * scale);
                     }
                     if (width != vw->last_w || height != vw->last_h) {
                       vw->last_w = width;
                       vw->last_h = height;
                       runtime.on_window_event(vw->label, WindowEventKind::Resized, width * scale, height * scale);
                     }
                     return FALSE;
                   }),
                   raw);
  // window is cleared at once, so backend calls made from now on skip it. The rest is posted
  // because this handler runs in the middle of the destruction, and erasing the entry here would
  // free the ViewWindow still in use. The label is copied, since the task must not depend on the
  // entry.
  g_signal_connect(window, "destroy", CALLBACK(+[](GtkWidget* widget, ViewWindow* vw) {
                     auto* self = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(widget), "tavelund-app"));
                     vw->window = nullptr;
                     if (self) self->app().post([self, label = vw->label] {
                       static_cast<Runtime&>(self->app()).on_window_event(label, WindowEventKind::Destroyed);
                       self->windows_.erase(label);
                     });
                   }),
                   raw);

  // Stored before loading starts, so a script call or event for this label finds its window.
  windows_.emplace(d.label, std::move(w));
  const std::string url = kRootPrefix + d.url;
  webkit_web_view_load_uri(raw->view, url.c_str());
  if (d.visible) {
    gtk_widget_show_all(window);
    if (d.focus) gtk_window_present(GTK_WINDOW(window));
  } else {
    // A hidden window still has its view marked visible, so the content appears as soon as the
    // window itself is shown.
    gtk_widget_show(GTK_WIDGET(raw->view));
  }
  return true;
}

gboolean on_message_received(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
  target->app->on_message(*target->window, value, reply);
  // TRUE tells WebKit that the reply is handled here, possibly later; the reference taken in
  // on_message keeps it open until then.
  return TRUE;
}

// Takes a call from the page to the runtime. After the address check, everything needed for the
// answer goes into a PendingReply, and the runtime's callback hands it to deliver_reply, now or
// later.
void GtkApp::on_message(ViewWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Served only to our own pages: checked here on the view's current address,
  // never from anything the page sent. Arguments and replies are never logged.
  if (!w.view || !on_our_scheme(webkit_web_view_get_uri(w.view))) {
    std::fputs("[bridge] refused a call from a page outside the application\n", stderr);
    webkit_script_message_reply_return_error_message(reply, "the desktop bridge serves only the application's own pages");
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  // Values with no JSON form, such as undefined, give null here and are passed on as an empty
  // message.
  const std::string message = json ? json : "";
  g_free(json);
  // The generation is recorded now, so the answer can be matched to the page that asked. The
  // script context is referenced because the answer has to be built in it after value is gone.
  auto* pending = new PendingReply{this, w.label, w.generation, webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  runtime_->on_message(w.label, true, message, [pending](ojson envelope) { deliver_reply(pending, envelope); });
}

void GtkApp::deliver_reply(PendingReply* pending, const ojson& envelope) {
  // Looked up again by label, as the window may have closed since the call. If a reload was
  // committed meanwhile, the counts differ, for example 1 recorded and 2 now, and the answer is
  // skipped.
  ViewWindow* w = pending->app->find(pending->label);
  // A reply for a page that has since reloaded or closed is dropped.
  if (w && w->view && w->generation == pending->generation) {
    // The replace handler swaps invalid UTF-8 for the replacement character. By default dump would
    // throw, and the clean-up below would be skipped.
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

// Fills the table of functions through which the runtime acts on the platform. Most take a label
// and do nothing if that window is missing or already destroyed, so the runtime may call them
// late.
Backend GtkApp::make_backend() {
  Backend b;
  // Looks the window up on each call and runs f only if its widget still exists. The closures copy
  // this helper, which holds just the this pointer, so they stay usable after make_backend
  // returns.
  const auto with = [this](const std::string& label, auto&& f) {
    if (ViewWindow* w = find(label); w && w->window) f(*w, GTK_WINDOW(w->window));
  };
  b.create_window = [this](const WindowDescription& d, const std::string& shell_json,
                           const std::vector<std::string>& scripts) {
    WebKitWebView* related = nullptr;
    // Views made for the driver must share the driver's web process group.
    if (automation_ && handed_main_to_driver_) {
      if (ViewWindow* m = find("main")) related = m->view;
    }
    return create_window(d, shell_json, scripts, related);
  };
  // Destroys the window directly, without a delete-event, so CloseRequested is not raised and the
  // close cannot be refused here. The destroy handler still reports Destroyed and removes the
  // entry.
  b.close = [with](const std::string& l) { with(l, [](ViewWindow&, GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); }); };
  b.show = [with](const std::string& l) {
    with(l, [](ViewWindow& vw, GtkWindow* w) {
      gtk_widget_show_all(GTK_WIDGET(w));
      // Window managers place a window again when it is shown and drop
      // keep-above across hide and show: put both back.
      if (vw.hidden_at) gtk_window_move(w, vw.hidden_at->first, vw.hidden_at->second);
      // Cleared after one use, so showing a window that is already visible does not pull it back
      // to an old place.
      vw.hidden_at.reset();
      gtk_window_set_keep_above(w, vw.keep_above);
    });
  };
  b.hide = [with](const std::string& l) {
    with(l, [](ViewWindow& vw, GtkWindow* w) {
      // The position is saved only while the window is visible. A second hide in a row would
      // otherwise replace the good position with that of a hidden window.
      if (gtk_widget_get_visible(GTK_WIDGET(w))) {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        vw.hidden_at = std::make_pair(x, y);
      }
      gtk_widget_hide(GTK_WIDGET(w));
    });
  };
  b.focus = [with](const std::string& l) { with(l, [](ViewWindow&, GtkWindow* w) { gtk_window_present(w); }); };
  b.minimize = [with](const std::string& l) { with(l, [](ViewWindow&, GtkWindow* w) { gtk_window_iconify(w); }); };
  b.unminimize = [with](const std::string& l) { with(l, [](ViewWindow&, GtkWindow* w) { gtk_window_deiconify(w); }); };
  b.toggle_maximize = [with](const std::string& l) {
    with(l, [](ViewWindow&, GtkWindow* w) {
      if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
      else gtk_window_maximize(w);
    });
  };
  b.center = [with](const std::string& l) {
    with(l, [](ViewWindow&, GtkWindow* w) {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      // A window that is not realized has no GdkWindow and so no monitor of its own; the primary
      // one is used, then the first in the list. With no monitor at all the window stays where it
      // is.
      GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
      if (!monitor) monitor = gdk_display_get_monitor(display, 0);
      if (!monitor) return;
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      // Centres within the work area, which leaves out panels, and adds its origin for monitors
      // that do not start at 0. For a 1920 by 1040 area at (0, 0) and a 400 by 300 window the
      // result is (760, 370).
      gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    });
  };
  b.start_dragging = [with](const std::string& l) {
    with(l, [](ViewWindow&, GtkWindow* w) {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      // The request comes from a script and brings no input event, so the pointer's position is
      // asked for. The drag is then started as if button 1 were held, with the current time in
      // place of an event time.
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    });
  };
  b.set_opacity = [with](const std::string& l, double alpha) {
    with(l, [alpha](ViewWindow&, GtkWindow* w) { gtk_widget_set_opacity(GTK_WIDGET(w), alpha); });
  };
  b.set_always_on_top = [with](const std::string& l, bool on) {
    with(l, [on](ViewWindow& vw, GtkWindow* w) {
      vw.keep_above = on;
      gtk_window_set_keep_above(w, on);
    });
  };
  b.set_decorations = [with](const std::string& l, bool on) {
    with(l, [on](ViewWindow&, GtkWindow* w) { gtk_window_set_decorated(w, on); });
  };
  b.set_background_drag = [with](const std::string& l, bool on) {
    with(l, [on](ViewWindow& vw, GtkWindow*) {
      vw.background_drag = on;
      // Forgets a press in progress, so a press made under the old setting cannot start a drag
      // under the new one.
      vw.pressing = false;
    });
  };
  b.set_size = [with](const std::string& l, double width, double height) {
    with(l, [=](ViewWindow&, GtkWindow* w) {
      // GTK accepts only sizes above zero, so each side is at least 1: a width of 0.4 rounds to 0
      // and becomes 1.
      gtk_window_resize(w, std::max(1, static_cast<int>(std::lround(width))), std::max(1, static_cast<int>(std::lround(height))));
    });
  };
  b.set_position = [with](const std::string& l, double x, double y) {
    with(l, [=](ViewWindow&, GtkWindow* w) { gtk_window_move(w, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))); });
  };
  // For an unknown or destroyed window this returns a default WindowGeometry, not an error.
  // Position and sizes are in device pixels: 400 by 300 at scale 2 is reported as 800 by 600.
  b.geometry = [this](const std::string& l) {
    WindowGeometry g;
    ViewWindow* vw = find(l);
    if (!vw || !vw->window) return g;
    GtkWindow* w = GTK_WINDOW(vw->window);
    const int scale = gtk_widget_get_scale_factor(vw->window);
    g.scale = scale;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w, &x, &y);
    gtk_window_get_size(w, &width, &height);
    g.x = x * scale;
    g.y = y * scale;
    g.width = width * scale;
    g.height = height * scale;
    // Used as it stands until the window is realized. After that the frame extents, which include
    // the window manager's border and title bar, replace it.
    g.outer_width = g.width;
    g.outer_height = g.height;
    if (GdkWindow* gdk = gtk_widget_get_window(vw->window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      g.outer_width = frame.width * scale;
      g.outer_height = frame.height * scale;
      const GdkWindowState state = gdk_window_get_state(gdk);
      g.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
      g.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    }
    g.visible = gtk_widget_get_visible(vw->window);
    g.focused = gtk_window_is_active(w);
    g.always_on_top = vw->keep_above;
    g.decorated = gtk_window_get_decorated(w);
    return g;
  };
  // Converts GDK's logical units to device pixels with the monitor's own scale: 1280 by 720 at
  // scale 2 becomes 2560 by 1440. The name is empty if the monitor reports no model.
  const auto monitor_info = [](GdkMonitor* monitor) {
    MonitorInfo m;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    m.name = model ? model : "";
    m.x = area.x * scale;
    m.y = area.y * scale;
    m.width = area.width * scale;
    m.height = area.height * scale;
    m.scale = scale;
    return m;
  };
  // Gives no value until the window is realized, because the monitor is found through its
  // GdkWindow.
  b.current_monitor = [this, monitor_info](const std::string& l) -> std::optional<MonitorInfo> {
    ViewWindow* vw = find(l);
    if (!vw || !vw->window) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(vw->window);
    if (!gdk) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(vw->window), gdk);
    if (!monitor) return std::nullopt;
    return monitor_info(monitor);
  };
  b.monitors = [monitor_info] {
    std::vector<MonitorInfo> list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    // The primary monitor goes first and is skipped in the loop, so it appears once. Some displays
    // have no primary; the pointer is then null, matches no monitor, and the loop lists them all.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary) list.push_back(monitor_info(primary));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor != primary) list.push_back(monitor_info(monitor));
    }
    return list;
  };
  // Sends an event into the page without waiting for a result. It is dropped if the view shows a
  // foreign address, or if the page has not installed its dispatcher yet.
  b.deliver_event = [this](const std::string& label, const std::string& event, const std::string& payload) {
    ViewWindow* w = find(label);
    if (!w || !w->view || !on_our_scheme(webkit_web_view_get_uri(w->view))) return;
    // The values go in as arguments of the function, never into its text.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    // The keys put into args above are the names the body uses, so name and payload must stay the
    // same in both places.
    static const char* body =
        "const events = window.__TAVELUND_EVENTS__;"
        "if (events && typeof events.dispatch === 'function') events.dispatch(name, payload);";
    webkit_web_view_call_async_javascript_function(w->view, body, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  };
  b.post = [](std::function<void()> task) {
    // Queued at default priority instead of idle priority, so tasks are not held back while events
    // keep coming. GLib owns the copied function and frees it through free_posted.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), free_posted);
  };
  // The code is stored first, then ExitRequested is raised while the main loop still runs, and
  // then the loop is told to stop. run raises Exit afterwards and returns the code.
  b.quit = [this](int code) {
    requested_exit_ = code;
    runtime_->on_run_event(RunEvent::ExitRequested);
    g_application_quit(G_APPLICATION(gtk_app_));
  };
  b.restart = [](const std::vector<std::string>& args) {
    // execv replaces the process and returns only on failure, so the line after it is the error
    // path. The pointers borrow from args, whose first element becomes the new program name, and
    // the list must end with a null.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "[framework] restart failed: %s\n", std::strerror(errno));
  };
  // An empty result means the address was handed to its default application; otherwise the text is
  // the reason it failed.
  b.launch_uri = [](const std::string& uri) -> std::string {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
  };
  // done is called once: straight away if there is no session bus, otherwise when the service
  // answers or the five seconds run out. It receives an empty string on success and the error text
  // on failure.
  b.notify = [this](const std::string& title, const std::string& body, std::function<void(std::string)> done) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      done(error ? error->message : "no session bus");
      if (error) g_error_free(error);
      return;
    }
    // The service reads markup in the body: escape it.
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The argument order is fixed by the notification interface: application name, id to replace
    // (0 for a new one), icon, title, body, actions, hints and timeout, where -1 leaves the
    // duration to the service. g_variant_new also consumes both builders, so they need no
    // clearing.
    GVariant* params = g_variant_new("(susssasa{sv}i)", runtime_->context().package.name.c_str(), 0u, "",
                                     title.c_str(), escaped, &actions, &hints, -1);
    g_free(escaped);
    // Moved to the heap because the answer arrives after this function has returned. The
    // completion handler below deletes it on success and failure alike.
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
    // The pending call holds its own reference to the connection, so ours can go before the answer
    // comes.
    g_object_unref(bus);
  };
  return b;
}


}  // namespace

// Builder's platform-specific step: linking this source decides that the application is a GtkApp.
// Exceptions from its constructor, such as for a missing display, reach the caller.
std::unique_ptr<Application> Builder::build(Context context, int argc, char** argv) {
  return std::make_unique<GtkApp>(*this, std::move(context), argc, argv);
}

}  // namespace framework
