#pragma once
// The application object on top of the platform seam: windows by label,
// managed state, posting, the task pool, events, and the command road from a
// page's message to the dispatcher or a plugin. Knows nothing of GTK.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/json_depth.hpp"
#include "framework/plugin.hpp"
#include "framework/seam.hpp"

namespace asio {
class thread_pool;
}

namespace framework {

enum class RunEvent { Ready, Reopen, ExitRequested, Exit };
using SetupHook = std::function<void(App&)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;

class RuntimeWindow;

// Bridge messages nested deeper than this are refused before they are read.
inline constexpr std::size_t kMaxMessageDepth = kMaxJsonDepth;
// Bridge messages longer than this (UTF-16 code units of their JSON text, as
// the page and the carrier script count them) are refused before they are
// read: the page's own messages stay far below it.
inline constexpr std::size_t kMaxMessageLength = 4u << 20;
// The refusal's text for a message past that length.
std::string message_too_large();
// Message text (UTF-16 code units) that may wait for its command's thread at
// once, counted from the moment a message arrives (the engine keeps its text
// alive from then on); a message beyond it is refused at once, so a page that
// keeps sending cannot pile up work or memory.
inline constexpr std::size_t kMaxWaitingMessageText = 64u << 20;
// The refusal's text for a message past that amount.
std::string too_much_waiting();
// Messages longer than this (UTF-16 code units) are refused, before they are
// copied, for every command that runs on the window's thread (plugin
// commands, in-place commands, names that are no command): none of them
// takes big arguments, and copying and reading a big text there holds the
// window. Only commands with a thread of their own take longer ones.
inline constexpr std::size_t kMaxWindowThreadMessageLength = 256u << 10;
// Sent message text (UTF-16 code units) that may be unanswered at once
// before the page's carrier holds further messages; one message is always
// let go, so a message as long as kMaxMessageLength still travels.
inline constexpr std::size_t kMaxUnansweredMessageText = 4u << 20;
// How much of a longer message is looked at for its command name.
inline constexpr std::size_t kMessageHeadLength = 1024;
// The refusal's text for a long message to a command on the window's thread.
std::string too_large_for_window_thread();

// A message's length held against the waiting cap, from its arrival until
// the last holder of its text lets go (on any thread).
class MessageTicket {
 public:
  MessageTicket(std::shared_ptr<std::atomic<std::size_t>> waiting, std::size_t units)
      : waiting_(std::move(waiting)), units_(units) {}
  ~MessageTicket() { *waiting_ -= units_; }
  MessageTicket(const MessageTicket&) = delete;
  MessageTicket& operator=(const MessageTicket&) = delete;
  std::size_t units() const { return units_; }

 private:
  std::shared_ptr<std::atomic<std::size_t>> waiting_;
  std::size_t units_;
};

// A message let in (its ticket), or the refusal to answer it with.
struct MessageAdmission {
  std::shared_ptr<MessageTicket> ticket;
  std::string refusal;
};

// Whether an application command (no "plugin:" name) reads its message on a
// thread of its own rather than the window's.
using OwnThreadCommands = std::function<bool(std::string_view name)>;

class Runtime : public App {
 public:
  // `pool_threads` sizes the task pool and each lane's pool; 0 picks
  // max(2, min(8, cores)).
  Runtime(Backend backend, Context context, std::vector<Plugin> plugins, CommandHandler handler,
          SetupHook setup, std::vector<std::string> args, unsigned pool_threads = 0);
  ~Runtime() override;

  // App
  Window* window(std::string_view label) override;
  void post(std::function<void()> task) override;
  void spawn(std::function<void()> task) override;
  void spawn_in_lane(std::string_view lane, std::function<void()> task) override;
  void emit_all(const std::string& event, const nlohmann::ordered_json& payload) override;
  void emit_to(const std::string& label, const std::string& event,
               const nlohmann::ordered_json& payload) override;
  void exit(int code) override;
  Window* create_window(const WindowDescription& description) override;
  const std::vector<std::string>& args() const override { return args_; }
  const std::string& identifier() const override { return context_.identifier; }
  const std::string& display_name() const override {
    return context_.display_name.empty() ? context_.package.name : context_.display_name;
  }

  // Which application commands run on a thread of their own; without it,
  // every application command is taken to.
  void set_own_thread_commands(OwnThreadCommands commands) { own_thread_commands_ = std::move(commands); }

  // Called by the platform side, on the main thread.
  void set_run_event_handler(RunEventHandler handler) { run_event_handler_ = std::move(handler); }
  // The loop is ready: creates the declared windows, then runs the setup hook
  // (whose exception is a start-up failure, rethrown to the caller).
  void on_ready();
  void on_run_event(RunEvent event);
  // A message as it arrives, by its length in UTF-16 code units and, for one
  // longer than kMaxWindowThreadMessageLength, its first units (`head`, at
  // least the command name when the message is one): let in to wait, with
  // its length counted against the waiting cap until its text is freed, or
  // refused. Nothing of the text needs to be copied before this answers.
  MessageAdmission admit_message(std::size_t units, std::string_view head);
  // One bridge message from the page of `label`. `local_origin` tells that
  // the page was served from our scheme. `reply` gets the envelope, once.
  // Only the command name is read here; the text goes to the command.
  // `ticket` is the message's admission when the caller took it on arrival;
  // without one the message is admitted here.
  void on_message(const std::string& label, bool local_origin, std::string message_json,
                  std::function<void(nlohmann::ordered_json envelope)> reply,
                  std::shared_ptr<MessageTicket> ticket = nullptr);
  // Message text (UTF-16 code units) still waiting to be read.
  std::size_t waiting_message_text() const { return *waiting_text_; }
  // A window event; for CloseRequested the answer tells whether to prevent it.
  bool on_window_event(const std::string& label, WindowEventKind kind, int a = 0, int b = 0);

  // Labels of the windows that exist, and what each was created from.
  std::vector<std::string> window_labels() const;
  const WindowDescription* window_description(std::string_view label) const;

  Backend& backend() { return backend_; }
  const Context& context() const { return context_; }
  // The JSON object injected as window.__TAVELUND_SHELL__ for a window.
  std::string shell_json(const std::string& label) const;
  int exit_code() const { return exit_code_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  void route(CommandCall call, bool local_origin, CommandResponder responder);
  bool runs_on_own_thread(std::string_view name) const;
  std::vector<std::string> page_scripts() const;

  Backend backend_;
  Context context_;
  std::vector<Plugin> plugins_;
  CommandHandler handler_;
  OwnThreadCommands own_thread_commands_;
  SetupHook setup_;
  RunEventHandler run_event_handler_;
  std::vector<std::string> args_;
  std::map<std::string, std::unique_ptr<RuntimeWindow>, std::less<>> windows_;
  unsigned pool_threads_;
  std::unique_ptr<asio::thread_pool> pool_;
  std::mutex lanes_mutex_;  // one lookup or insertion
  std::map<std::string, std::unique_ptr<asio::thread_pool>, std::less<>> lanes_;
  std::thread::id main_thread_;
  int exit_code_ = 0;
  // Shared with the message tickets, which give their length back when freed.
  std::shared_ptr<std::atomic<std::size_t>> waiting_text_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// Builds the envelopes the page's bridge expects.
nlohmann::ordered_json ok_envelope(nlohmann::ordered_json value);
nlohmann::ordered_json error_envelope(nlohmann::ordered_json error);

}  // namespace framework
