#include "shell/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app_config/app_home.hpp"
#include "app_config/context.hpp"
#include "app_config/demo_start.hpp"
#include "app_config/setting_registry.hpp"
#include "app_config/settings.hpp"
#include "framework/malloc_arenas.hpp"
#include "framework/plugins.hpp"
#include "market_core/state.hpp"
#include "notification/navigation_state.hpp"
#include "notification/setup.hpp"
#include "shell/close_behavior.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "shell/startup_failure.hpp"

namespace shell {
namespace {

struct ContextJob {
  StartupSteps* steps;
  const app_config::Settings* settings;
  std::optional<framework::Context> result;
};

void* build_context_on_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "gen-app-context");
  try {
    job->result = job->steps->build_context(job->steps->assets(), *job->settings);
  } catch (const std::exception& error) {
    fail_start_up(std::string("creating the generated application context panicked: ") + error.what());
  } catch (...) {
    fail_start_up("creating the generated application context panicked");
  }
  return nullptr;
}

// A start at login starts hidden, through the command the environment names
// for it (the demo's launcher) or else the executable itself.
framework::AutostartOptions login_start_options() {
  framework::AutostartOptions options{{"--hidden"}, {}, {}};
  const std::vector<std::string> command = app_config::login_command();
  if (command.empty()) return options;
  options.executable = command.front();
  options.args.insert(options.args.begin(), command.begin() + 1, command.end());
  return options;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits.
framework::Context build_context_with_big_stack(StartupSteps& steps, const app_config::Settings& settings) {
  ContextJob job{&steps, &settings, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail_start_up(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result) fail_start_up("creating the generated application context panicked: no context");
  return std::move(*job.result);
}

}  // namespace

StartupSteps default_startup_steps() {
  StartupSteps steps;
  steps.settings = []() -> const app_config::Settings& { return app_config::current_settings(); };
  steps.make_market_state = market::make_market_state;
  steps.assets = app_config::embedded_assets;
  steps.build_context = app_config::build_app_context;
  steps.build_application = [](framework::Builder& builder, framework::Context context, int argc, char** argv) {
    return builder.build(std::move(context), argc, argv);
  };
  return steps;
}

void handle_run_event(framework::App& app, framework::RunEvent event) {
  if (event != framework::RunEvent::Reopen) return;  // exit requests are never prevented
  if (framework::Window* main = app.window("main")) {
    main->show();
    main->focus();
  }
}

void run(int argc, char** argv) {
  // Before any thread of ours starts allocating.
  framework::limit_malloc_arenas();
  run_with(argc, argv, default_startup_steps());
}

void run_with(int argc, char** argv, StartupSteps steps) {
  // A launcher that could not start what this start needs ends it here,
  // where the user of a start at login looks.
  if (const char* failure = std::getenv(app_config::kLaunchFailureVariable); failure && *failure) {
    fail_start_up(app_config::line_safe_text(failure));
  }
  // Then what the environment names: the settings file may live in its
  // home, and a bad value stops start-up with its reason.
  framework::AutostartOptions login_start;
  try {
    app_config::check_app_home();
    login_start = login_start_options();
  } catch (const std::exception& error) {
    fail_start_up(std::string("cannot start: ") + error.what());
  }
  // The settings come first of the rest: every later step reads them, and a
  // file that does not load must stop start-up with its reason.
  const app_config::Settings* settings = nullptr;
  try {
    settings = &steps.settings();
  } catch (const std::exception& error) {
    fail_start_up(std::string("cannot start: ") + error.what());
  } catch (...) {
    fail_start_up("cannot start: the settings could not be read");
  }
  // Every key is checked now, so a bad address stops start-up rather than
  // failing a later fetch.
  try {
    for (const auto& warning : app_config::check_settings(*settings)) std::fprintf(stderr, "%s\n", warning.c_str());
  } catch (const std::exception& error) {
    fail_start_up(std::string("cannot start: ") + error.what());
  }
  // The demo reaches nothing beyond the machine: not through its settings,
  // nor through a built-in address that they leave out.
  // An application id that cannot be read is no demo's: the context's step
  // below refuses it with its own line.
  bool demo = false;
  try {
    demo = app_config::started_as_demo();
  } catch (const std::exception&) {
  }
  std::optional<std::string> demo_refusal;
  try {
    if (demo) demo_refusal = app_config::demo_settings_refusal(*settings, app_config::settings_path());
  } catch (const std::exception& error) {
    fail_start_up(std::string("cannot start: ") + error.what());
  }
  if (demo_refusal) fail_start_up(*demo_refusal);

  // 1-2. The builder and the plugins, in their order.
  framework::Builder builder;
  builder.plugin(framework::opener_plugin(/*intercept_links=*/true))
      .plugin(framework::notification_plugin())
      .plugin(framework::autostart_plugin(std::move(login_start)))
      .plugin(framework::updater_plugin({.ca_file = settings->get("tls.ca_file", "")}))
      .plugin(framework::process_plugin());

  // 3. Managed states, in their order; the market state is built here.
  builder.manage(std::make_shared<notification::NotificationNavigationState>());
  builder.manage(std::make_shared<CloseBehaviorState>());
  try {
    builder.manage(steps.make_market_state(*settings));
  } catch (const std::exception& error) {
    fail_start_up(std::string("building the market state failed: ") + error.what());
  } catch (...) {
    fail_start_up("building the market state failed");
  }

  // 4. The setup hook, then the command handler.
  builder.setup(setup_shell).invoke_handler(dispatch_command, runs_as_task);

  // 5. The application context, on its own thread.
  framework::Context context = build_context_with_big_stack(steps, *settings);

  // 6. The application.
  std::unique_ptr<framework::Application> application;
  try {
    application = steps.build_application(builder, std::move(context), argc, argv);
  } catch (const std::exception& error) {
    fail_start_up(std::string("building the application failed: ") + error.what());
  } catch (...) {
    fail_start_up("building the application failed");
  }
  if (!application) fail_start_up("building the application failed");

  // 7. Notification set-up, before the loop.
  notification::setup(application->app());

  // 8. The event loop, until an exit request.
  const int code = application->run(handle_run_event);
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached tasks may still be waiting on the network; nothing is saved at
  // exit, so the process ends without tearing them down.
  std::_Exit(code);
}

}  // namespace shell
