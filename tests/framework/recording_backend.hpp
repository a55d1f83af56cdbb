/*
 * Fills a framework::Backend with lambdas that write into the public fields of one
 * RecordingBackend, where a test reads them directly. Creating a window stores a record under its
 * label; later calls by label change that record or only add a line to the call log. Posted tasks
 * wait in a queue until run_posted() drains it, which call() and invoke() do themselves after
 * handing a message to the runtime. The lambdas hold a raw pointer to the object, so it must stay
 * at its address and outlive the runtime built on it.
 */
#pragma once
// A recording platform for the desktop layer: fills the seam with functions
// that remember every call, keep windows as plain records and hold posted
// work until the test runs it. A Runtime built on it behaves as on GTK,
// without a display.
//
//   testing_support::RecordingBackend platform;
//   auto runtime = builder.build_runtime(platform.backend(), context, {"tavelund"});
//   runtime->on_ready();
//   auto reply = platform.call(*runtime, "main", R"({"cmd":"plugin:app|version"})");

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/runtime.hpp"
#include "framework/seam.hpp"

namespace testing_support {

// The description keeps the values given at creation. The flags start from it where it has them
// and then follow the setters, so a test can compare the two.
struct RecordedWindow {
  framework::WindowDescription description;
  std::string shell_json;
  std::vector<std::string> scripts;
  framework::WindowGeometry geometry;
  double opacity = 1;
  bool always_on_top = false;
  bool decorations = true;
  bool background_drag = false;
};

struct DeliveredEvent {
  std::string label;
  std::string event;
  nlohmann::ordered_json payload;
};

class RecordingBackend {
 public:
  std::vector<std::string> calls;  // "show main", "set_size main 300x200", ...
  std::map<std::string, RecordedWindow> windows;
  std::vector<DeliveredEvent> events;
  std::deque<std::function<void()>> posted;
  std::vector<std::string> launched;
  std::vector<std::pair<std::string, std::string>> notifications;
  // Empty until quit is called, which tells quitting with code 0 from not quitting.
  std::optional<int> quit_code;
  // An empty optional means no restart; a present but empty vector means a restart without
  // arguments.
  std::optional<std::vector<std::string>> restarted_with;
  std::filesystem::path restarted_executable;
  std::optional<std::string> launch_error;  // set: launch_uri fails with it
  bool refuse_windows = false;
  framework::WindowAbilities abilities;  // what the display lets windows do

  // Runs posted work until none is left (work may post more).
  void run_posted() {
    // The bound stops work that keeps posting itself from hanging the test. After 10000 tasks the
    // rest stay queued.
    for (int guard = 0; guard < 10000; ++guard) {
      std::function<void()> task;
      {
        // The lock covers only the queue and is released before the task runs: a task may post
        // again, which takes this same non-recursive mutex and would deadlock.
        std::lock_guard lock(posted_mutex);
        if (posted.empty()) return;
        task = std::move(posted.front());
        posted.pop_front();
      }
      task();
    }
  }
  // Guards only the queue, so that post may be called from pool threads; the other fields are
  // written without a lock.
  std::mutex posted_mutex;

  // Sends one bridge message from `label` and returns the envelope, after
  // running posted work; nothing when no answer came.
  std::optional<nlohmann::ordered_json> call(framework::Runtime& runtime, const std::string& label,
                                             const std::string& message, bool local_origin = true) {
    // Shared with the callback, so an answer that comes after call() has returned writes to live
    // memory and not to a dead local.
    auto answer = std::make_shared<std::optional<nlohmann::ordered_json>>();
    runtime.on_message(label, local_origin, message,
                       [answer](nlohmann::ordered_json envelope) { *answer = std::move(envelope); });
    // Work posted while handling the message gets its chance to answer here. Nothing waits for
    // other threads, so an answer still under way there is not returned.
    run_posted();
    return *answer;
  }
  // Builds the message for call(), with the local origin left at true: the command
  // "plugin:window|close" with no arguments becomes {"cmd":"plugin:window|close","args":{}}.
  std::optional<nlohmann::ordered_json> invoke(framework::Runtime& runtime, const std::string& label,
                                               const std::string& cmd,
                                               const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
    return call(runtime, label, nlohmann::ordered_json{{"cmd", cmd}, {"args", args}}.dump());
  }

  framework::Backend backend() {
    framework::Backend b;
    b.window_abilities = [this] { return abilities; };
    b.create_window = [this](const framework::WindowDescription& d, const std::string& shell,
                             const std::vector<std::string>& scripts) {
      // Logged before the refusal, so a failed attempt shows in calls although windows gets no
      // record.
      calls.push_back("create " + d.label);
      if (refuse_windows) return false;
      // Positional: the values must follow the field order of RecordedWindow. Geometry starts at
      // its defaults and gets its size and visibility below.
      RecordedWindow w{d, shell, scripts, {}, 1, d.always_on_top, d.decorations, false};
      w.geometry.width = static_cast<int>(d.width);
      w.geometry.height = static_cast<int>(d.height);
      w.geometry.visible = d.visible;
      windows[d.label] = w;
      return true;
    };
    // Makes a function that logs "name label" and then applies the effect if there is one and the
    // label has a record. Calls for unknown labels are still logged. The name is kept as a
    // pointer, so pass a literal.
    const auto simple = [this](const char* name, std::function<void(RecordedWindow&)> effect = nullptr) {
      return [this, name, effect](const std::string& label) {
        calls.push_back(std::string(name) + " " + label);
        if (auto it = windows.find(label); it != windows.end() && effect) effect(it->second);
      };
    };
    // Erases the record at once and reports nothing back; a test that wants the runtime to see a
    // Destroyed event sends it itself.
    b.close = [this](const std::string& label) {
      calls.push_back("close " + label);
      windows.erase(label);
    };
    b.show = simple("show", [](RecordedWindow& w) { w.geometry.visible = true; });
    b.hide = simple("hide", [](RecordedWindow& w) { w.geometry.visible = false; });
    b.focus = simple("focus", [](RecordedWindow& w) { w.geometry.focused = true; });
    b.minimize = simple("minimize", [](RecordedWindow& w) { w.geometry.minimized = true; });
    b.unminimize = simple("unminimize", [](RecordedWindow& w) { w.geometry.minimized = false; });
    b.toggle_maximize = simple("toggle_maximize");
    b.center = simple("center");
    b.start_dragging = simple("start_dragging");
    // The log line leaves out the value; read it from the record's opacity.
    b.set_opacity = [this](const std::string& label, double alpha) {
      calls.push_back("set_opacity " + label);
      if (auto it = windows.find(label); it != windows.end()) it->second.opacity = alpha;
    };
    b.set_always_on_top = [this](const std::string& label, bool on) {
      calls.push_back(std::string("set_always_on_top ") + label + (on ? " on" : " off"));
      if (auto it = windows.find(label); it != windows.end()) it->second.always_on_top = on;
    };
    b.set_decorations = [this](const std::string& label, bool on) {
      calls.push_back(std::string("set_decorations ") + label + (on ? " on" : " off"));
      if (auto it = windows.find(label); it != windows.end()) it->second.decorations = on;
    };
    b.set_background_drag = [this](const std::string& label, bool on) {
      calls.push_back(std::string("set_background_drag ") + label + (on ? " on" : " off"));
      if (auto it = windows.find(label); it != windows.end()) it->second.background_drag = on;
    };
    // Only the log shows the new size; geometry() keeps reporting the one from creation. The casts
    // cut fractions and give "300x200" where to_string on a double would give
    // "300.000000x200.000000".
    b.set_size = [this](const std::string& label, double w, double h) {
      calls.push_back("set_size " + label + " " + std::to_string(static_cast<int>(w)) + "x" +
                      std::to_string(static_cast<int>(h)));
    };
    b.set_position = [this](const std::string& label, double x, double y) {
      calls.push_back("set_position " + label + " " + std::to_string(static_cast<int>(x)) + "," +
                      std::to_string(static_cast<int>(y)));
    };
    b.geometry = [this](const std::string& label) {
      auto it = windows.find(label);
      if (it == windows.end()) return framework::WindowGeometry{};
      framework::WindowGeometry g = it->second.geometry;
      // These two flags are kept beside the geometry, so they are merged into the returned copy.
      // Without this a change by the setters would not show here.
      g.always_on_top = it->second.always_on_top;
      g.decorated = it->second.decorations;
      return g;
    };
    b.current_monitor = [](const std::string&) {
      return std::optional<framework::MonitorInfo>(framework::MonitorInfo{"fake", 0, 0, 1280, 800, 1});
    };
    b.monitors = [] { return std::vector<framework::MonitorInfo>{{"fake", 0, 0, 1280, 800, 1}}; };
    b.deliver_event = [this](const std::string& label, const std::string& event, const std::string& payload) {
      // A payload that is not valid JSON throws here, in the middle of the sender's call.
      events.push_back({label, event, nlohmann::ordered_json::parse(payload)});
    };
    b.post = [this](std::function<void()> task) {
      std::lock_guard lock(posted_mutex);
      posted.push_back(std::move(task));
    };
    b.quit = [this](int code) { quit_code = code; };
    // Reports success without ending anything, so the test runs on after it.
    b.restart = [this](const std::filesystem::path& executable, const std::vector<std::string>& args) {
      restarted_executable = executable;
      restarted_with = args;
      return base::Result<void>::ok();
    };
    b.launch_uri = [this](const std::string& uri) {
      if (launch_error) return base::Result<void>::fail(*launch_error);
      launched.push_back(uri);
      return base::Result<void>::ok();
    };
    // The callback runs before notify returns, so callers must be ready for it that early.
    b.notify = [this](const std::string& title, const std::string& body, std::function<void(std::string)> done) {
      notifications.emplace_back(title, body);
      done("");
    };
    return b;
  }
};

}  // namespace testing_support
