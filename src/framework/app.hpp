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

#include "framework/command.hpp"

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

  // Delivers an event to every window's page. Any thread.
  virtual void emit_all(const std::string& event, const nlohmann::ordered_json& payload) = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;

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
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace framework
