#pragma once
// Assembling an application: plugins, managed states, the setup hook and the
// command handler, then the application itself from a context.

#include <memory>
#include <string>
#include <vector>

#include "framework/runtime.hpp"

namespace framework {

class Application {
 public:
  virtual ~Application() = default;
  virtual App& app() = 0;
  // Runs the event loop until an exit request; returns the exit code. A
  // second launch hands its activation to the first and returns 0.
  virtual int run(RunEventHandler handler) = 0;
};

class Builder {
 public:
  Builder& plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  // Registers a managed state now; it is handed to the application at build.
  template <typename T>
  Builder& manage(std::shared_ptr<T> value) {
    states_.push_back([value](App& app) { app.manage<T>(value); });
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  // `own_thread` tells which of the handler's commands read their message on
  // a thread of their own (the others may take only short messages).
  Builder& invoke_handler(CommandHandler handler, OwnThreadCommands own_thread = nullptr) {
    handler_ = std::move(handler);
    own_thread_ = std::move(own_thread);
    return *this;
  }

  // The application on GTK and WebKitGTK. Throws std::runtime_error when the
  // platform cannot start (for example, no display).
  std::unique_ptr<Application> build(Context context, int argc, char** argv);

  // A runtime over any backend (tests and tools); core plugins come first.
  std::unique_ptr<Runtime> build_runtime(Backend backend, Context context, std::vector<std::string> args);

  const std::vector<Plugin>& plugins() const { return plugins_; }

 private:
  std::vector<Plugin> plugins_;
  std::vector<std::function<void(App&)>> states_;
  SetupHook setup_;
  CommandHandler handler_;
  OwnThreadCommands own_thread_;
};

}  // namespace framework
