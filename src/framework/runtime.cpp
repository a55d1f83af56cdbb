/*
 * Holds the application's windows by label and carries each page message to the command handler or
 * a plugin. A message is admitted by its length, its command name is read, and its text travels on
 * under a ticket that counts it as waiting; the answer returns once, as an envelope, on the main
 * thread. Background tasks run on a shared pool or on pools kept per lane name. The window map has
 * no lock, so events are turned into text on the calling thread and posted, and only the posted
 * task looks at the windows.
 */
#include "framework/runtime.hpp"

#include <algorithm>
#include <cstdio>

#include "framework/bridge_message.hpp"
#include "text/utf8.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace framework {

using ojson = nlohmann::ordered_json;

namespace {
// Lives at namespace level so that route can bind a reference to it when a call's arguments are
// not an object.
const nlohmann::json kNoArgs = nlohmann::json::object();

// A detached task whose failure is reported, never fatal.
void run_detached(asio::thread_pool& pool, std::function<void()> task) {
  // An exception that left a pool thread's handler would end the process, so both kinds are caught
  // here. A task that owes the page an answer must catch its own failures: this handler only
  // writes to stderr.
  asio::post(pool, [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "[framework] a task failed: %s\n", error.what());
    } catch (...) {
      std::fputs("[framework] a task failed\n", stderr);
    }
  });
}
}  // namespace

// The shift turns the limit into the number shown: 4194304 >> 20 gives 4.
std::string message_too_large() {
  return "invalid bridge message: larger than " + std::to_string(kMaxMessageLength >> 20) + " MiB";
}

std::string too_much_waiting() {
  return "invalid bridge message: more than " + std::to_string(kMaxWaitingMessageText >> 20) +
         " MiB of messages are waiting";
}

std::string too_large_for_window_thread() {
  return "invalid bridge message: larger than " + std::to_string(kMaxWindowThreadMessageLength >> 10) +
         " KiB for a command that runs on the window's thread";
}

ojson ok_envelope(ojson value) {
  ojson envelope = ojson::object();
  envelope["ok"] = true;
  envelope["value"] = std::move(value);
  return envelope;
}

// A rejection names what it refused, and an argument can be megabytes long:
// the text quoted back is cut, so that a refusal stays a few lines that
// cross to the page at once.
constexpr std::size_t kMaxRejectionBytes = 1024;

// Works in place. Text of exactly 1024 bytes stays whole; a longer one is cut to at most 1024 and
// gets the ellipsis on top. The new string is complete before it is assigned, so the reference
// into the old one is still good while it is read. Before "::", the name text means the namespace,
// not the parameter.
void cut_rejection_text(ojson& text) {
  if (!text.is_string()) return;
  const auto& whole = text.get_ref<const std::string&>();
  if (whole.size() <= kMaxRejectionBytes) return;
  text = std::string(text::cut_utf8(whole, kMaxRejectionBytes)) + "…";
}

// Cuts a plain string or the "message" of an object; other fields and shapes pass at full length.
ojson error_envelope(ojson error) {
  cut_rejection_text(error);
  if (error.is_object() && error.contains("message")) cut_rejection_text(error["message"]);
  ojson envelope = ojson::object();
  envelope["ok"] = false;
  envelope["error"] = std::move(error);
  return envelope;
}

// Forwards each operation to the backend by label. A backend function that is not set makes the
// operation do nothing, so callers need not ask first. The handlers are public because
// Runtime::on_window_event calls them directly.
class RuntimeWindow final : public Window {
 public:
  RuntimeWindow(Runtime& runtime, WindowDescription description)
      : runtime_(runtime), description_(std::move(description)) {}

  const std::string& label() const override { return description_.label; }
  const WindowDescription& description() const { return description_; }
  void show() override { call(b().show); }
  void hide() override { call(b().hide); }
  void focus() override { call(b().focus); }
  void unminimize() override { call(b().unminimize); }
  void minimize() override { call(b().minimize); }
  void center() override { call(b().center); }
  bool is_visible() const override { return geometry().visible; }
  void set_opacity(double alpha) override {
    // Values are clamped, so 1.7 is stored as 1.0. The value is kept even when the backend cannot
    // apply it, and opacity() reports this stored value.
    opacity_ = std::clamp(alpha, 0.0, 1.0);
    if (b().set_opacity) b().set_opacity(label(), opacity_);
  }
  double opacity() const override { return opacity_; }
  void set_always_on_top(bool on) override {
    if (b().set_always_on_top) b().set_always_on_top(label(), on);
  }
  void set_background_drag(bool on) override {
    if (b().set_background_drag) b().set_background_drag(label(), on);
  }
  void set_decorations(bool on) override {
    if (b().set_decorations) b().set_decorations(label(), on);
  }
  // A close is a request, as if the close button were pressed: the close
  // handler may refuse it (the main window only hides).
  void close() override {
    // A handler that returns true has refused the close. This is the same handler that
    // on_window_event asks for CloseRequested. The window stays in the runtime's map until the
    // Destroyed event arrives.
    if (close_handler_ && close_handler_(*this)) return;
    call(b().close);
  }
  void set_size(LogicalSize size) override {
    if (b().set_size) b().set_size(label(), size.width, size.height);
  }
  void set_position(double x, double y) override {
    if (b().set_position) b().set_position(label(), x, y);
  }
  PhysicalPosition outer_position() const override {
    const auto g = geometry();
    return {g.x, g.y};
  }
  // Divides the backend's size by the scale: a width of 1600 at scale 2 answers 800.
  LogicalSize inner_size() const override {
    const auto g = geometry();
    return {g.width / g.scale, g.height / g.scale};
  }
  double scale_factor() const override { return geometry().scale; }

  void on_close_requested(std::function<bool(Window&)> h) override { close_handler_ = std::move(h); }
  void on_moved(std::function<void(Window&, PhysicalPosition)> h) override { moved_handler_ = std::move(h); }
  void on_resized(std::function<void(Window&)> h) override { resized_handler_ = std::move(h); }
  void on_page_answering(std::function<void(Window&, bool)> h) override { answering_handler_ = std::move(h); }

  WindowGeometry geometry() const {
    if (!b().geometry) return {};
    auto g = b().geometry(label());
    // Keeps the division in inner_size away from zero when the backend reports no usable scale.
    if (g.scale <= 0) g.scale = 1;
    return g;
  }

  std::function<bool(Window&)> close_handler_;
  std::function<void(Window&, PhysicalPosition)> moved_handler_;
  std::function<void(Window&)> resized_handler_;
  std::function<void(Window&, bool)> answering_handler_;

 private:
  Backend& b() const { return runtime_.backend(); }
  void call(const std::function<void(const std::string&)>& f) {
    if (f) f(label());
  }

  Runtime& runtime_;
  WindowDescription description_;
  double opacity_ = 1.0;
};

// The constructing thread is recorded as the main thread, and on_message compares against it to
// decide whether an answer must be posted. The runtime therefore has to be built on the thread
// that runs the window loop.
Runtime::Runtime(Backend backend, Context context, std::vector<Plugin> plugins, CommandHandler handler,
                 SetupHook setup, std::vector<std::string> args, unsigned pool_threads)
    : backend_(std::move(backend)),
      context_(std::move(context)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      setup_(std::move(setup)),
      args_(std::move(args)),
      main_thread_(std::this_thread::get_id()) {
  // hardware_concurrency may return 0 when the count is unknown, which gives 2 threads; 4 cores
  // give 4 and 32 cores give 8. The result is kept because each lane's pool gets the same size.
  if (pool_threads == 0) pool_threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  pool_threads_ = pool_threads;
  pool_ = std::make_unique<asio::thread_pool>(pool_threads_);
}

Runtime::~Runtime() {
  // Detached tasks may still hold the pools; let them finish before the
  // runtime and its states go away.
  pool_->join();
  // The pointers are collected under the lock but joined after it is released: a task still
  // running may call spawn_in_lane, which needs the same mutex, and the join would then wait
  // forever.
  std::vector<asio::thread_pool*> lanes;
  {
    std::lock_guard lock(lanes_mutex_);
    for (auto& [name, lane] : lanes_) lanes.push_back(lane.get());
  }
  for (auto* lane : lanes) lane->join();
}

// The pointer is good until the window's Destroyed event erases its entry, so look it up again
// instead of keeping it.
Window* Runtime::window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> Runtime::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

const WindowDescription* Runtime::window_description(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second->description();
}

// Without a backend post function the task is dropped, and events and answers from other threads
// go with it.
void Runtime::post(std::function<void()> task) {
  if (backend_.post) backend_.post(std::move(task));
}

void Runtime::spawn(std::function<void()> task) { run_detached(*pool_, std::move(task)); }

// The first use of a name makes its pool, which then stays until the runtime is destroyed; that is
// why the pointer can be used after the lock is released. A lane keeps its tasks off the shared
// pool but does not put them in sequence: it has pool_threads_ threads, so its tasks may overlap.
void Runtime::spawn_in_lane(std::string_view lane, std::function<void()> task) {
  asio::thread_pool* pool = nullptr;
  {
    std::lock_guard lock(lanes_mutex_);
    auto it = lanes_.find(lane);
    if (it == lanes_.end()) {
      it = lanes_.emplace(std::string(lane), std::make_unique<asio::thread_pool>(pool_threads_)).first;
    }
    pool = it->second.get();
  }
  run_detached(*pool, std::move(task));
}

// The payload is turned into text at once, so the caller may change or drop it afterwards. The
// replace handler puts U+FFFD in place of invalid UTF-8, where dump would otherwise throw.
void Runtime::emit_all(const std::string& event, const ojson& payload) {
  std::string json = payload.dump(-1, ' ', false, ojson::error_handler_t::replace);
  post([this, event, json = std::move(json)] {
    if (!backend_.deliver_event) return;
    for (const auto& [label, window] : windows_) backend_.deliver_event(label, event, json);
  });
}

void Runtime::emit_to(const std::string& label, const std::string& event, const ojson& payload) {
  std::string json = payload.dump(-1, ' ', false, ojson::error_handler_t::replace);
  post([this, label, event, json = std::move(json)] {
    // The label is looked up when the task runs, not when the event was sent, because the window
    // may have gone in between; the event is then dropped.
    if (backend_.deliver_event && windows_.count(label)) backend_.deliver_event(label, event, json);
  });
}

// The code is stored first, so whatever runs during quit already reads the right exit_code().
void Runtime::exit(int code) {
  exit_code_ = code;
  if (backend_.quit) backend_.quit(code);
}

std::vector<std::string> Runtime::page_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& plugin : plugins_) {
    scripts.insert(scripts.end(), plugin.page_scripts.begin(), plugin.page_scripts.end());
  }
  return scripts;
}

std::string Runtime::shell_json(const std::string& label) const {
  ojson shell = ojson::object();
  shell["platform"] = "linux";
  shell["windowLabel"] = label;
  // The order decides who wins on equal keys: a shell value named "platform" or "windowLabel"
  // replaces the one set above, while "version" and "windowFeatures" are written afterwards and
  // replace any shell value of that name.
  for (const auto& [key, value] : context_.shell_values.items()) shell[key] = value;
  shell["version"] = context_.package.version;
  const WindowAbilities abilities = backend_.window_abilities ? backend_.window_abilities() : WindowAbilities{};
  shell["windowFeatures"] = {
      {"keepAbove", abilities.keep_above}, {"position", abilities.position}, {"opacity", abilities.opacity}};
  // ASCII only: the text goes into a script, where U+2028 and friends are safe
  // only when escaped.
  return shell.dump(-1, ' ', true, ojson::error_handler_t::replace);
}

Window* Runtime::create_window(const WindowDescription& description) {
  // A label in use answers nullptr and leaves the existing window as it was.
  if (description.label.empty() || windows_.count(description.label)) return nullptr;
  auto window = std::make_unique<RuntimeWindow>(*this, description);
  auto* raw = window.get();
  // The entry is made before the backend is called, so a window event that arrives during creation
  // already finds its window. If the backend fails or has no create function, the entry is taken
  // out again and no pointer to it is returned.
  windows_.emplace(description.label, std::move(window));
  if (!backend_.create_window ||
      !backend_.create_window(description, shell_json(description.label), page_scripts())) {
    windows_.erase(description.label);
    return nullptr;
  }
  return raw;
}

// A window that cannot be created is reported and the rest still get their turn. Setup runs after
// them, so it can look them up by label; if it throws, Ready is not announced.
void Runtime::on_ready() {
  for (const auto& description : context_.windows) {
    if (description.create && !create_window(description)) {
      std::fprintf(stderr, "[framework] window %s could not be created\n", description.label.c_str());
    }
  }
  if (setup_) setup_(*this);
  on_run_event(RunEvent::Ready);
}

void Runtime::on_run_event(RunEvent event) {
  if (run_event_handler_) run_event_handler_(*this, event);
}

// True means "prevent this" and can come only from CloseRequested; every other kind, and an
// unknown label, answers false. For moves a and b are the position, for resizes the width and
// height.
bool Runtime::on_window_event(const std::string& label, WindowEventKind kind, int a, int b) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  RuntimeWindow& window = *it->second;
  switch (kind) {
    case WindowEventKind::CloseRequested:
      return window.close_handler_ && window.close_handler_(window);
    case WindowEventKind::Destroyed:
      // This destroys the window object, so neither the reference above nor any pointer handed out
      // earlier may be used after it.
      windows_.erase(it);
      return false;
    case WindowEventKind::Moved: {
      // The native handler runs at once, while the page's event is posted and arrives later.
      // Resizes below follow the same order.
      if (window.moved_handler_) window.moved_handler_(window, {a, b});
      ojson payload = {{"x", a}, {"y", b}};
      emit_to(label, "window:moved", payload);
      return false;
    }
    case WindowEventKind::Resized: {
      if (window.resized_handler_) window.resized_handler_(window);
      ojson payload = {{"width", a}, {"height", b}};
      emit_to(label, "window:resized", payload);
      return false;
    }
    case WindowEventKind::PageSilent:
    case WindowEventKind::PageAnswering:
      if (window.answering_handler_) window.answering_handler_(window, kind == WindowEventKind::PageAnswering);
      return false;
    case WindowEventKind::Focused:
    case WindowEventKind::Blurred:
      return false;
  }
  return false;
}

// Searching with rfind from position 0 tests for the prefix only. Without a predicate every
// application command is taken to have its own thread.
bool Runtime::runs_on_own_thread(std::string_view name) const {
  if (name.rfind("plugin:", 0) == 0) return false;
  return !own_thread_commands_ || own_thread_commands_(name);
}

// The tests run from the cheapest up, and nothing is counted until all have passed. A message of
// 307200 units is over the 262144 allowed on the window's thread, so its name must be found in the
// head and belong to a command with its own thread. Reaching the waiting cap exactly is still
// allowed: 60 Mi units waiting plus 4 Mi makes 64 Mi and is let in.
MessageAdmission Runtime::admit_message(std::size_t units, std::string_view head) {
  if (units > kMaxMessageLength) return {nullptr, message_too_large()};
  if (units > kMaxWindowThreadMessageLength) {
    // The page writes the name first; a name that does not end within the
    // head is no command's.
    const auto name = message_command(head.substr(0, kMessageHeadLength));
    if (!name || !runs_on_own_thread(*name)) return {nullptr, too_large_for_window_thread()};
  }
  // Only this thread adds, so the check and the addition cannot be overtaken.
  if (waiting_text_->load() + units > kMaxWaitingMessageText) return {nullptr, too_much_waiting()};
  *waiting_text_ += units;
  // The length has already been added above; the ticket only subtracts it when destroyed, so each
  // admission needs exactly one ticket object, shared by pointer.
  return {std::make_shared<MessageTicket>(waiting_text_, units), {}};
}

void Runtime::on_message(const std::string& label, bool local_origin, std::string message_json,
                         std::function<void(ojson)> reply, std::shared_ptr<MessageTicket> ticket) {
  // Exactly one answer reaches the page, from whichever thread settles first;
  // it is carried to the main thread, where the platform side sends it.
  auto settled = std::make_shared<std::atomic<bool>>(false);
  // Shared because the responder's two callbacks and their copies all have to reach the one reply
  // function.
  auto shared_reply = std::make_shared<std::function<void(ojson)>>(std::move(reply));
  auto send = [this, settled, shared_reply](ojson envelope) {
    if (settled->exchange(true)) return;
    // On the main thread the reply is called directly, so a refused message may be answered before
    // on_message returns.
    if (on_main_thread()) {
      (*shared_reply)(std::move(envelope));
    } else {
      post([shared_reply, envelope = std::move(envelope)]() mutable { (*shared_reply)(std::move(envelope)); });
    }
  };
  CommandResponder responder{
      [send](ojson value) { send(ok_envelope(std::move(value))); },
      [send](ojson error) { send(error_envelope(std::move(error))); },
  };

  // On this thread only the length is counted and the name read; the rest of
  // the text (its nesting too) is read where the command runs.
  if (!ticket) {
    // The text is UTF-8 but the limits count UTF-16 units, so "é" takes two bytes and counts as
    // one. The whole text can be given as the head, since admit_message looks at no more than its
    // first 1024 bytes.
    auto admission = admit_message(utf16_length(message_json), message_json);
    if (!admission.ticket) {
      responder.reject(std::move(admission.refusal));
      return;
    }
    ticket = std::move(admission.ticket);
  }
  auto name = message_command(message_json);
  if (!name) {
    responder.reject(not_a_message_text());
    return;
  }
  // The text keeps its ticket: its length counts as waiting until the
  // command has read it and let it go.
  std::shared_ptr<const std::string> text(new std::string(std::move(message_json)),
                                          [ticket = std::move(ticket)](const std::string* freed) {
                                            (void)ticket;
                                            // The ticket is owned by this deleter and so goes
                                            // after the text does, whichever thread drops the last
                                            // reference. A caller that keeps its own copy of the
                                            // ticket holds the count up for longer.
                                            delete freed;
                                          });
  // The arguments are still an empty object here: route fills them for plugin commands, and the
  // application handler receives the unread text.
  route(CommandCall{std::move(*name), nlohmann::json::object(), label, std::move(text)}, local_origin,
        std::move(responder));
}

void Runtime::route(CommandCall call, bool local_origin, CommandResponder responder) {
  constexpr std::string_view prefix = "plugin:";
  if (call.name.rfind(prefix, 0) != 0) {
    if (!handler_) {
      responder.reject("Command " + call.name + " not found");
      return;
    }
    try {
      // The responder is passed as a copy, so the catch below can still reject. If the handler had
      // answered before it threw, the settled flag drops the second answer. The call has been
      // moved from and must not be read afterwards.
      handler_(*this, std::move(call), responder);
    } catch (const std::exception& error) {
      responder.reject(std::string(error.what()));
    }
    return;
  }
  // Stands before the plugin lookup and the reading of arguments, so a refused call gets the same
  // answer whether or not the plugin exists, and its arguments are never parsed.
  if (auto refusal = context_.authority.check(call.name, call.window_label, local_origin)) {
    responder.reject(*refusal);
    return;
  }
  const std::string rest = call.name.substr(prefix.size());
  // For "plugin:updater|check" the rest is "updater|check" with the bar at 7, giving plugin
  // "updater" and command "check". Without a bar the whole rest becomes the plugin name and the
  // command stays empty, which is answered as not found.
  const auto bar = rest.find('|');
  const std::string plugin_name = rest.substr(0, bar);
  const std::string command = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
  const auto plugin = std::find_if(plugins_.begin(), plugins_.end(),
                                   [&](const Plugin& p) { return p.name == plugin_name; });
  if (plugin == plugins_.end() || !plugin->handle || command.empty()) {
    responder.reject("Command " + call.name + " not found");
    return;
  }
  // Plugin commands run here, on the window's thread, and read their
  // arguments here.
  if (auto refusal = read_call_args(call)) {
    responder.reject(*refusal);
    return;
  }
  // The plugins read their arguments from an object; any other value means
  // every key is absent.
  const nlohmann::json& args = call.args.is_object() ? call.args : kNoArgs;
  try {
    // The call and its arguments last only until route returns, so a plugin that goes on in a task
    // has to copy what it needs, as the updater does. The catch below covers the handler itself,
    // not tasks it has spawned.
    plugin->handle(*this, PluginCall{call.name, command, args, call.window_label}, responder);
  } catch (const std::exception& error) {
    responder.reject(std::string(error.what()));
  }
}

}  // namespace framework
