// Start-up: the order of registration, the managed states, "--hidden", the
// reopen event, and exit status 101 for every failure before the loop.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app_config/context.hpp"
#include "app_config/settings.hpp"
#include "framework/recording_backend.hpp"
#include "market_core/state.hpp"
#include "notification/navigation_state.hpp"
#include "shell/close_behavior.hpp"
#include "shell/private_user_folders.hpp"
#include "shell/run.hpp"
#include "shell/setup.hpp"

namespace {

using testing_support::RecordingBackend;

// Start-up runs threads (the context thread, the task pool): re-execute for
// each death test rather than fork a threaded process.
const bool threadsafe_death_tests = [] {
  // Runs while the program's globals are initialised, before main and so before any death test
  // starts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return true;
}();

// These failures are told on standard error alone, as on a start without a
// display; the failure window has a test of its own, on a virtual display.
void without_a_display() {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
}

// A static local, because the settings step returns a reference: the object has to live on after
// the call. It holds the defaults, with no value set.
const app_config::Settings& no_settings() {
  static const app_config::Settings settings;
  return settings;
}

// An application on the recording platform: runs the ready step, reports
// what it saw on stderr (the death test's only channel) and quits with 0.
class ReportingApplication final : public framework::Application {
 public:
  // Prints the plugins in the order the builder holds them, which is how the tests see the order
  // of registration.
  ReportingApplication(framework::Builder& builder, framework::Context context, std::vector<std::string> args) {
    std::string names;
    for (const auto& plugin : builder.plugins()) names += plugin.name + " ";
    std::fprintf(stderr, "plugins: %s\n", names.c_str());
    runtime_ = builder.build_runtime(platform_.backend(), std::move(context), std::move(args));
  }
  framework::App& app() override { return *runtime_; }
  int run(framework::RunEventHandler handler) override {
    // The handler must be in place before on_ready and the Reopen below, or those events would
    // have no one to act on them.
    runtime_->set_run_event_handler(std::move(handler));
    // Printed before the ready step, so the states shown were managed while the application was
    // being built. Three present states print as 111.
    std::fprintf(stderr, "states: %d%d%d close_to_tray=%d\n",
                 runtime_->has_state<notification::NotificationNavigationState>(),
                 runtime_->has_state<shell::CloseBehaviorState>(), runtime_->has_state<market::MarketState>(),
                 runtime_->state<shell::CloseBehaviorState>().close_to_tray.load());
    runtime_->on_ready();
    // Adds one more "show main; focus main;" to the end of the calls, which the expected texts
    // below include.
    runtime_->on_run_event(framework::RunEvent::Reopen);
    std::string calls;
    for (const auto& c : platform_.calls) calls += c + "; ";
    std::fprintf(stderr, "calls: %s\n", calls.c_str());
    return 0;
  }

 private:
  // Declared before the runtime, so it is destroyed after it: the runtime was built on this
  // platform's backend.
  RecordingBackend platform_;
  std::unique_ptr<framework::Runtime> runtime_;
};

shell::StartupSteps recorded_steps() {
  // Starts from the real steps and replaces three of them: settings, assets and the application.
  // The context and the market state are still built by the default steps unless a test replaces
  // those too.
  shell::StartupSteps steps = shell::default_startup_steps();
  steps.settings = []() -> const app_config::Settings& { return no_settings(); };
  steps.assets = [] { return app_config::EmbeddedAssets{}; };
  // The arguments are copied into strings, argc of them, so the application does not depend on the
  // argv array.
  steps.build_application = [](framework::Builder& builder, framework::Context context, int argc, char** argv) {
    return std::make_unique<ReportingApplication>(builder, std::move(context),
                                                  std::vector<std::string>(argv, argv + argc));
  };
  return steps;
}

// A start writes into the user's folders (the status icon's files): these
// tests have their own.
class StartupDeathTest : public ::testing::Test {
 protected:
  // Built with the fixture, before the test's body, so the environment already points to the
  // private folders when start-up runs.
  testing_support::PrivateUserFolders folders_;
};

// Writable arrays, because argv is an array of char* and a string literal does not convert to
// that.
char arg0[] = "tavelund";
char hidden_arg[] = "--hidden";

TEST_F(StartupDeathTest, RegistersInOrderThenShowsAndFocusesMainAndExitsWithTheLoopsCode) {
  char* argv[] = {arg0, nullptr};
  // The start runs in a child process, and the pattern is searched for in what it wrote to
  // standard error. The part (.|\n)* lets other lines stand between the states and the calls. Of
  // the two show and focus pairs, the first comes from the ready step and the second from Reopen.
  EXPECT_EXIT(shell::run_with(1, argv, recorded_steps()), ::testing::ExitedWithCode(0),
              "plugins: opener notification autostart updater process \n"
              "states: 111 close_to_tray=0\n"
              "(.|\n)*"
              "calls: create main; show main; focus main; set_background_drag main on; "
              "show main; focus main; ");
}

TEST(RunEvents, AReopenShowsAndFocusesMainIfItExistsAndNothingElseActs) {
  RecordingBackend platform;
  framework::Builder builder;
  auto runtime = builder.build_runtime(platform.backend(), app_config::build_app_context({}, no_settings()), {"tavelund"});
  // No window exists before the ready step, so this round shows that a Reopen copes with a missing
  // main and creates nothing.
  for (const auto event : {framework::RunEvent::Reopen, framework::RunEvent::Ready,
                           framework::RunEvent::ExitRequested, framework::RunEvent::Exit}) {
    shell::handle_run_event(*runtime, event);
  }
  EXPECT_TRUE(platform.calls.empty()) << "no window main: a reopen does nothing";

  runtime->on_ready();
  // Hides main as a close would; the clear that follows drops the records of creating and hiding
  // it, leaving only what the events cause.
  runtime->window("main")->hide();
  platform.calls.clear();
  for (const auto event : {framework::RunEvent::ExitRequested, framework::RunEvent::Reopen, framework::RunEvent::Reopen,
                           framework::RunEvent::Exit}) {
    shell::handle_run_event(*runtime, event);
  }
  // Two Reopen events give two pairs; ExitRequested and Exit add nothing.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"show main", "focus main", "show main", "focus main"}));
}

TEST_F(StartupDeathTest, HiddenCreatesMainVisibleThenHidesIt) {
  char* argv[] = {arg0, hidden_arg, nullptr};
  // The start itself hides main and never focuses it. The show and focus at the end belong to the
  // Reopen that the application sends afterwards.
  EXPECT_EXIT(shell::run_with(2, argv, recorded_steps()), ::testing::ExitedWithCode(0),
              "calls: create main; hide main; set_background_drag main on; show main; focus main; ");
}

TEST_F(StartupDeathTest, EveryFailureBeforeTheLoopExitsWith101AndSaysWhy) {
  without_a_display();
  char* argv[] = {arg0, nullptr};
  {
    // Each block takes a new set of steps and makes one of them throw, so the expected text can
    // only come from that step.
    auto steps = recorded_steps();
    steps.settings = []() -> const app_config::Settings& {
      throw app_config::SettingsError("settings file /x/settings.json is not valid JSON");
    };
    EXPECT_EXIT(shell::run_with(1, argv, steps), ::testing::ExitedWithCode(101),
                "tavelund: cannot start: settings file /x/settings.json is not valid JSON");
  }
  {
    auto steps = recorded_steps();
    // The return type must be written out: a lambda whose body only throws would be deduced as
    // returning void and would not fit the step.
    steps.make_market_state = [](const app_config::Settings&) -> std::shared_ptr<market::MarketState> {
      throw std::runtime_error("the quote HTTP client cannot be built");
    };
    EXPECT_EXIT(shell::run_with(1, argv, steps), ::testing::ExitedWithCode(101),
                "building the market state failed: the quote HTTP client cannot be built");
  }
  {
    auto steps = recorded_steps();
    steps.build_context = [](app_config::EmbeddedAssets, const app_config::Settings&) -> framework::Context {
      throw std::runtime_error("malformed built-in configuration");
    };
    EXPECT_EXIT(shell::run_with(1, argv, steps), ::testing::ExitedWithCode(101),
                "creating the generated application context panicked: malformed built-in configuration");
  }
  {
    auto steps = recorded_steps();
    steps.build_application = [](framework::Builder&, framework::Context, int,
                                 char**) -> std::unique_ptr<framework::Application> {
      throw std::runtime_error("cannot open a display");
    };
    EXPECT_EXIT(shell::run_with(1, argv, steps), ::testing::ExitedWithCode(101),
                "building the application failed: cannot open a display");
  }
  {
    // A failure that is not a standard exception still ends start-up with 101.
    auto steps = recorded_steps();
    // An int carries no message, so only the name of the failed stage can be expected.
    steps.make_market_state = [](const app_config::Settings&) -> std::shared_ptr<market::MarketState> { throw 7; };
    EXPECT_EXIT(shell::run_with(1, argv, steps), ::testing::ExitedWithCode(101), "building the market state failed");
    // Starts over from working steps; otherwise the market state above would still throw and its
    // text would be the one reported.
    steps = recorded_steps();
    steps.build_application = [](framework::Builder&, framework::Context, int,
                                 char**) -> std::unique_ptr<framework::Application> { throw 7; };
    EXPECT_EXIT(shell::run_with(1, argv, steps), ::testing::ExitedWithCode(101), "building the application failed");
  }
}

// The variable is set inside the death test's statement, so it exists only in the child. The ^
// requires the message to come first on standard error, ahead of the plugins line an application
// would print.
TEST_F(StartupDeathTest, TheDemoStopsBeforeAnythingElseWhenItWouldReachBeyondLoopback) {
  without_a_display();
  char* argv[] = {arg0, nullptr};
  // No settings: the built-in, real hosts.
  EXPECT_EXIT(
      {
        ::setenv("TAVELUND_APP_ID", "cn.vantrelo.tavelund.demo", 1);
        shell::run_with(1, argv, recorded_steps());
      },
      ::testing::ExitedWithCode(101),
      "^tavelund: demo: its settings .* leave out account.base_url, whose built-in \"https://api.vantrelo.cn/api\" "
      "lies beyond this machine; .* --reset starts the demo afresh\n$");
}

TEST_F(StartupDeathTest, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  char* argv[] = {arg0, nullptr};
  auto steps = recorded_steps();
  // Replaces the step with one that reports on the thread it runs on and then builds the real
  // context, so the start can carry on to exit code 0.
  steps.build_context = [](app_config::EmbeddedAssets assets, const app_config::Settings& settings) {
    pthread_attr_t attr;
    size_t size = 0;
    // Reads the attributes of the running thread, not the defaults for new ones, so the size is
    // the one this thread was given. The call allocates, hence the destroy below.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    char name[32] = {};
    // Linux limits a thread name to 15 characters and a null; "gen-app-context" has exactly 15 and
    // comes back whole.
    pthread_getname_np(pthread_self(), name, sizeof name);
    // On Linux the process id equals the thread id only in the main thread, so main=0 means
    // another one. The expected size is 8 * 1024 * 1024 = 8388608 bytes.
    std::fprintf(stderr, "context thread: %zu %s main=%d\n", size, name, getpid() == gettid());
    return app_config::build_app_context(std::move(assets), settings);
  };
  EXPECT_EXIT(shell::run_with(1, argv, steps), ::testing::ExitedWithCode(0),
              "context thread: 8388608 gen-app-context main=0");
}

TEST_F(StartupDeathTest, ASettingsFileThatIsNotJsonStopsTheRealStartUp) {
  without_a_display();
  // Lies inside the private folders and is removed with them. The child runs this body again,
  // finds the same root and writes the same file once more.
  const auto path = folders_.root() / "bad-settings.json";
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("{not json", f);
  // Closing writes out the buffered text; it must happen before start-up reads the file.
  std::fclose(f);
  char* argv[] = {arg0, nullptr};
  EXPECT_EXIT(
      {
        ::setenv("TAVELUND_SETTINGS", path.c_str(), 1);
        shell::run(1, argv);
      },
      ::testing::ExitedWithCode(101), "tavelund: cannot start: settings file .* is not valid JSON");
}

}  // namespace
