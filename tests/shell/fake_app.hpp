/*
 * Lets shell code run in a test without a window system or a thread pool: calls on a window change
 * public fields, and work handed to the app waits in vectors. A test adds its windows, passes the
 * app to the code it examines, runs spawned work with run_spawned() and then reads the fields.
 * Commands reply through record_into, which writes both success and failure into one shared
 * Answer. There is no locking, so one thread at a time must use these objects.
 */
#pragma once
// A recording stand-in for the desktop layer's application object: windows
// that remember what was done to them, posted and spawned work kept until a
// test runs it, and the events and exit code asked for.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.hpp"

namespace testing_support {

// Only show, hide, focus, unminimize and close are entered in calls, so order can be checked for
// those five. Opacity, drag mode and always-on-top keep just their last value.
class FakeWindow : public framework::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void show() override { visible = true; calls.push_back("show"); }
  void hide() override { visible = false; calls.push_back("hide"); }
  void focus() override { calls.push_back("focus"); }
  void unminimize() override { calls.push_back("unminimize"); }
  bool is_visible() const override { return visible; }
  void set_opacity(double alpha) override { opacity_ = alpha; }
  double opacity() const override { return opacity_; }
  void set_always_on_top(bool on) override { always_on_top = on; }
  void set_background_drag(bool on) override { background_drag = on; }
  // Closing is only noted: the window stays in its app and visible keeps its value.
  void close() override { calls.push_back("close"); }
  void on_close_requested(std::function<bool(framework::Window&)> handler) override {
    close_handler = std::move(handler);
  }
  void on_resized(std::function<void(framework::Window&)> handler) override { resized_handler = std::move(handler); }
  void on_page_answering(std::function<void(framework::Window&, bool)> handler) override {
    answering_handler = std::move(handler);
  }

  // What the platform does on a close request: asks the handler, and closes
  // unless it refused.
  bool request_close() {
    // Without a handler the request is not refused, and the empty function must not be called, as
    // that would throw. A handler that returns true leaves no "close" in calls.
    bool refused = close_handler && close_handler(*this);
    if (!refused) close();
    return refused;
  }

  bool visible = true;
  bool always_on_top = false;
  bool background_drag = false;
  std::vector<std::string> calls;
  std::function<bool(framework::Window&)> close_handler;
  std::function<void(framework::Window&)> resized_handler;
  std::function<void(framework::Window&, bool)> answering_handler;

 private:
  std::string label_;
  double opacity_ = 1.0;
};

class FakeApp : public framework::App {
 public:
  FakeWindow& add_window(const std::string& label) {
    auto& slot = windows_[label];
    // Adding a label a second time destroys the first window, and pointers to it become invalid.
    // Adding other labels leaves existing windows where they are, since each has its own
    // allocation.
    slot = std::make_unique<FakeWindow>(label);
    return *slot;
  }
  framework::Window* window(std::string_view label) override {
    // The map is searched by std::string, so the view is copied into one first.
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  void post(std::function<void()> task) override { posted.push_back(std::move(task)); }
  void spawn(std::function<void()> task) override { spawned.push_back(std::move(task)); }
  void emit_all(const std::string& event, const nlohmann::ordered_json& payload) override {
    // The hook runs before the event is recorded, so it does not yet find that event in events.
    if (on_emit) on_emit(event);
    events.emplace_back(event, payload);
  }
  void exit(int code) override { exit_code = code; }
  const std::vector<std::string>& args() const override { return process_args; }
  const std::string& identifier() const override { return app_id; }
  const std::string& display_name() const override { return name; }

  // Runs the spawned tasks (as the pool would, later); returns how many.
  std::size_t run_spawned() {
    // The queue is moved out first, because a task may spawn another while the loop runs. Such a
    // task waits for the next call and is not counted in this one.
    auto tasks = std::move(spawned);
    // A moved-from vector has no promised content, so it is emptied explicitly.
    spawned.clear();
    for (auto& task : tasks) task();
    return tasks.size();
  }

  std::vector<std::function<void()>> posted;
  std::vector<std::function<void()>> spawned;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::function<void(const std::string&)> on_emit;
  // Empty until exit() is called, which tells "never asked to exit" from an exit with code 0.
  std::optional<int> exit_code;
  std::vector<std::string> process_args{"tavelund"};
  std::string app_id = "cn.vantrelo.tavelund";
  std::string name = "Tavelund";

 private:
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

// What the page's promise was settled with.
struct Answer {
  // Counts both kinds of answer, so a call answered twice or not at all can be noticed.
  int count = 0;
  bool ok = false;
  nlohmann::ordered_json value;
};

// Both callbacks write to the same record: a later answer overwrites ok and value, while count
// keeps growing.
inline framework::CommandResponder record_into(std::shared_ptr<Answer> answer) {
  return {
      [answer](nlohmann::ordered_json v) {
        ++answer->count;
        answer->ok = true;
        answer->value = std::move(v);
      },
      [answer](nlohmann::ordered_json e) {
        ++answer->count;
        answer->ok = false;
        answer->value = std::move(e);
      },
  };
}

}  // namespace testing_support
