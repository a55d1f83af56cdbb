/*
 * Checks what tray clicks, menu entries and a close request do to the main window, by calling the
 * shell's handlers on a FakeApp and reading the window's recorded calls. It also checks how the
 * command line decides on a hidden start.
 */
#include <gtest/gtest.h>

#include "shell/fake_app.hpp"
#include "shell/main_window.hpp"

namespace {

using testing_support::FakeApp;
using testing_support::FakeWindow;

TEST(TrayMenu, ShowBringsMainForwardAndQuitEndsWithZero) {
  FakeApp app;
  FakeWindow& main = app.add_window("main");
  // Hidden first, since a new fake window is visible and "show" would otherwise change nothing.
  main.visible = false;

  shell::handle_status_item_menu_event(app, "show");
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(main.calls, (std::vector<std::string>{"show", "focus"}));
  EXPECT_FALSE(app.exit_code);

  // Menu ids are matched exactly; any other id is ignored and does not end the program.
  for (const char* other : {"Show", "show ", "", "quit2"}) shell::handle_status_item_menu_event(app, other);
  EXPECT_EQ(main.calls.size(), 2u);
  EXPECT_FALSE(app.exit_code);

  shell::handle_status_item_menu_event(app, "quit");
  EXPECT_EQ(app.exit_code, 0);
}

// With no window added the lookup gives null, which each handler has to allow for.
TEST(TrayMenu, ClicksWithoutAMainWindowDoNothing) {
  FakeApp app;
  shell::handle_status_item_activate(app);
  shell::handle_status_item_menu_event(app, "show");
  shell::handle_main_window_close(app);
  EXPECT_FALSE(app.exit_code);
}

TEST(MainWindow, CloseHidesAndActivationShowsAgain) {
  FakeApp app;
  FakeWindow& main = app.add_window("main");
  shell::handle_main_window_close(app);
  EXPECT_FALSE(main.visible);
  // Closing an already hidden window hides it again without harm.
  shell::handle_main_window_close(app);
  EXPECT_FALSE(main.visible);
  shell::handle_status_item_activate(app);
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(main.calls, (std::vector<std::string>{"hide", "hide", "show", "focus"}));
}

TEST(MainWindow, OnlyTheExactHiddenArgumentCounts) {
  struct Case {
    std::vector<const char*> argv;
    bool hidden;
  };
  const Case cases[] = {
      {{"tavelund"}, false},
      {{"tavelund", "--hidden"}, true},
      {{"tavelund", "--automation", "--hidden"}, true},
      {{"--hidden"}, true},  // the program path itself
      {{"tavelund", "--hidden=1"}, false},
      {{"tavelund", "--HIDDEN"}, false},
      {{"tavelund", "-hidden"}, false},
      {{"tavelund", " --hidden"}, false},
  };
  for (const auto& c : cases) {
    // The vector has no null pointer at its end, so the search must stop at argc.
    EXPECT_EQ(shell::started_hidden(static_cast<int>(c.argv.size()), c.argv.data()), c.hidden) << c.argv.back();
  }
}

}  // namespace
