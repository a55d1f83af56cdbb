#pragma once
// The application object of the desktop layer: windows by label, managed
// state keyed by type, main-thread posting, the task pool, events and exit.
// GTK and WebKit stay out of this header.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <vector>

#include "framework/command.hpp"
#include "framework/window_description.hpp"

namespace framework {

struct PhysicalPosition {
  int x = 0;
  int y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};

// A live window. Calls are made on the main thread; operations that only
// change visibility or focus never fail loudly.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void unminimize() = 0;
  virtual bool is_visible() const = 0;
  virtual void set_opacity(double alpha) = 0;
  virtual double opacity() const = 0;
  virtual void set_always_on_top(bool on) = 0;
  // While on, a primary-button press on the page that moves a few pixels
  // starts moving the window; a press that does not move stays a click.
  virtual void set_background_drag(bool on) = 0;
  virtual void close() = 0;

  // Geometry. Sizes and positions given in logical points; what is read back
  // is in physical pixels, with the scale factor beside it.
  virtual void set_size(LogicalSize) {}
  virtual void set_position(double /*x*/, double /*y*/) {}
  virtual PhysicalPosition outer_position() const { return {}; }
  virtual LogicalSize inner_size() const { return {}; }  // logical points
  virtual double scale_factor() const { return 1; }
  virtual void minimize() {}
  virtual void center() {}
  virtual void set_decorations(bool) {}

  // Window events. The close handler is asked before the window closes; it
  // returns true to prevent the close. Others are told after the fact.
  virtual void on_close_requested(std::function<bool(Window&)>) {}
  virtual void on_moved(std::function<void(Window&, PhysicalPosition)>) {}
  virtual void on_resized(std::function<void(Window&)>) {}
  // Told when the window's page stops answering (false) and when it answers
  // again or has been replaced (true).
  virtual void on_page_answering(std::function<void(Window&, bool answering)>) {}
};

class App {
 public:
  virtual ~App() = default;

  // The window with this label, or nullptr when it does not exist.
  virtual Window* window(std::string_view label) = 0;

  // Runs `task` on the main thread (from any thread; from the main thread it
  // runs on a later loop iteration).
  virtual void post(std::function<void()> task) = 0;

  // Runs `task` on the task pool as a detached task.
  virtual void spawn(std::function<void()> task) = 0;

  // Runs `task` as a detached task on the pool of `lane`, one pool per lane
  // name, so that tasks which wait long (paced, permit-limited requests)
  // never take the threads that other commands run on.
  virtual void spawn_in_lane(std::string_view /*lane*/, std::function<void()> task) { spawn(std::move(task)); }

  // Delivers an event to every window's page. Any thread.
  virtual void emit_all(const std::string& event, const nlohmann::ordered_json& payload) = 0;

  // Delivers an event to the page of the window with this label. Any thread.
  virtual void emit_to(const std::string&, const std::string&, const nlohmann::ordered_json&) {}

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;

  // Creates a window at run time (main thread); nullptr when the label is
  // taken or the window cannot be made.
  virtual Window* create_window(const WindowDescription&) { return nullptr; }

  // The application id in use, and the name the desktop shows for this
  // instance (a second installation beside the usual one says which it is).
  virtual const std::string& identifier() const { return no_text(); }
  virtual const std::string& display_name() const { return no_text(); }

  // The process arguments (argv[0] first).
  virtual const std::vector<std::string>& args() const {
    static const std::vector<std::string> none;
    return none;
  }

  // Managed state: one value per type, registered once before the loop runs.
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    states_[std::type_index(typeid(T))] = std::move(value);
  }
  template <typename T>
  T& state() {
    return *std::any_cast<std::shared_ptr<T>&>(states_.at(std::type_index(typeid(T))));
  }
  template <typename T>
  bool has_state() const {
    return states_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  static const std::string& no_text() {
    static const std::string none;
    return none;
  }
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace framework
