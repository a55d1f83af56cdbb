// The application object: declared windows at ready, the page's shell
// values, window events, managed state.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "framework/builder.hpp"
#include "framework/recording_backend.hpp"
#include "test_context.hpp"

namespace {

using json = nlohmann::ordered_json;

// The default 0 differs from the 7 put in below, so reading 7 shows that the managed object itself
// came back.
struct Counter {
  int value = 0;
};

TEST(Runtime, ReadyCreatesTheDeclaredWindowThenRunsSetup) {
  testing_support::RecordingBackend platform;
  std::vector<std::string> order;
  framework::Builder builder;
  builder.manage(std::make_shared<Counter>(Counter{7}));
  builder.setup([&](framework::App& app) {
    order.push_back("setup");
    // A failed ASSERT returns from this lambda only; the test body goes on after it.
    ASSERT_NE(app.window("main"), nullptr) << "main exists before setup";
    EXPECT_EQ(app.window("ticker"), nullptr);
    EXPECT_EQ(app.state<Counter>().value, 7);
  });
  auto runtime = builder.build_runtime(platform.backend(), testing_support::test_context(), {"tavelund"});
  // Set before on_ready(), or the Ready event would pass unseen. Both callbacks write to the same
  // vector, which gives their order.
  runtime->set_run_event_handler([&](framework::App&, framework::RunEvent e) {
    if (e == framework::RunEvent::Ready) order.push_back("ready");
  });
  runtime->on_ready();
  EXPECT_EQ(platform.calls, std::vector<std::string>{"create main"});
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "ready"}));
  const auto& main = platform.windows.at("main").description;
  EXPECT_EQ(main.title, "Tavelund");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.width, 400);
  EXPECT_EQ(main.height, 300);
  EXPECT_EQ(main.min_width, 300);
  EXPECT_EQ(main.min_height, 220);
  EXPECT_TRUE(main.visible);
}

TEST(Runtime, EveryPageLearnsItsPlatformLabelServiceHostsAndVersion) {
  testing_support::RecordingBackend platform;
  app_config::Settings settings;
  // Overrides the account address, which must turn up unchanged as accountBaseUrl in the shell
  // values.
  settings.values["account.base_url"] = "http://127.0.0.1:4010/api";
  auto runtime = framework::Builder().build_runtime(platform.backend(), testing_support::test_context(settings), {"t"});
  runtime->on_ready();
  framework::WindowDescription ticker;
  ticker.label = "ticker";
  runtime->create_window(ticker);
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(platform.windows.at("main").shell_json,
            R"({"platform":"linux","windowLabel":"main","accountBaseUrl":"http://127.0.0.1:4010/api",)"
            R"("updateHost":"https://update.vantrelo.cn","version":"1.8.6",)"
            R"("windowFeatures":{"keepAbove":true,"position":true,"opacity":true}})");
  EXPECT_EQ(json::parse(platform.windows.at("ticker").shell_json)["windowLabel"], "ticker");
  // The recording platform would accept the same label again and overwrite its record, so this
  // refusal has to come from the runtime.
  EXPECT_EQ(runtime->create_window(ticker), nullptr) << "a label names one window";
}

TEST(Runtime, EveryPageLearnsWhatTheDisplayDoesNotLetItsWindowDo) {
  testing_support::RecordingBackend platform;
  // Must come before on_ready(): the shell values are a string handed over when the window is
  // created, and a later change would not reach it.
  platform.abilities = {.keep_above = false, .position = false, .opacity = false};
  auto runtime = framework::Builder().build_runtime(platform.backend(), testing_support::test_context(), {"t"});
  runtime->on_ready();
  EXPECT_EQ(json::parse(platform.windows.at("main").shell_json)["windowFeatures"].dump(),
            R"({"keepAbove":false,"position":false,"opacity":false})");
}

TEST(Runtime, AWindowThatCannotBeMadeDoesNotExist) {
  testing_support::RecordingBackend platform;
  // The platform's create_window now returns false, and the runtime must not keep a window object
  // with nothing behind it.
  platform.refuse_windows = true;
  auto runtime = framework::Builder().build_runtime(platform.backend(), testing_support::test_context(), {"t"});
  runtime->on_ready();
  EXPECT_EQ(runtime->window("main"), nullptr);
}

TEST(Runtime, CloseRequestsAskTheHandlerAndMovesReachTheWindowsPage) {
  testing_support::RecordingBackend platform;
  auto runtime = framework::Builder().build_runtime(platform.backend(), testing_support::test_context(), {"t"});
  runtime->on_ready();
  // Without a handler the answer is false, meaning nobody held the close back. The request alone
  // does not remove the window, which is used again just below.
  EXPECT_FALSE(runtime->on_window_event("main", framework::WindowEventKind::CloseRequested));
  int closes = 0;
  runtime->window("main")->on_close_requested([&](framework::Window& w) {
    ++closes;
    w.hide();
    // True says the handler dealt with the request, and on_window_event passes that on, so the
    // window stays.
    return true;
  });
  EXPECT_TRUE(runtime->on_window_event("main", framework::WindowEventKind::CloseRequested));
  EXPECT_EQ(closes, 1);
  runtime->on_window_event("main", framework::WindowEventKind::Moved, 30, 40);
  // Page events may wait in the posted queue, so it is drained before they are counted.
  platform.run_posted();
  ASSERT_EQ(platform.events.size(), 1u);
  EXPECT_EQ(platform.events[0].event, "window:moved");
  EXPECT_EQ(platform.events[0].payload, json({{"x", 30}, {"y", 40}}));
  // The page's silences reach the window's handler, and nothing reaches the page.
  std::vector<bool> answering;
  runtime->window("main")->on_page_answering([&](framework::Window&, bool a) { answering.push_back(a); });
  runtime->on_window_event("main", framework::WindowEventKind::PageSilent);
  runtime->on_window_event("main", framework::WindowEventKind::PageAnswering);
  platform.run_posted();
  EXPECT_EQ(answering, (std::vector<bool>{false, true}));
  // Still the one move from above: neither silence nor answering was delivered as an event.
  EXPECT_EQ(platform.events.size(), 1u);
  // Comes last, because the runtime forgets the label here and window("main") is null from then
  // on.
  runtime->on_window_event("main", framework::WindowEventKind::Destroyed);
  EXPECT_EQ(runtime->window("main"), nullptr);
}

TEST(Runtime, AClosingWindowAsksItsCloseHandlerFirst) {
  testing_support::RecordingBackend platform;
  framework::Builder builder;
  auto runtime = builder.build_runtime(platform.backend(), testing_support::test_context(), {"t"});
  runtime->on_ready();
  framework::WindowDescription ticker;
  ticker.label = "ticker";
  ASSERT_NE(runtime->create_window(ticker), nullptr);
  // Only main gets a handler. The ticker has none, so its close must go straight through to the
  // platform.
  runtime->window("main")->on_close_requested([](framework::Window& w) {
    w.hide();
    return true;
  });
  // Drops the two create lines, leaving just what the closes cause.
  platform.calls.clear();
  // The page's close button and the shell's own close both are requests.
  EXPECT_EQ(platform.invoke(*runtime, "main", "plugin:window|close", json::object())->dump(), R"({"ok":true,"value":null})");
  runtime->window("main")->close();
  EXPECT_EQ(platform.invoke(*runtime, "ticker", "plugin:window|close", json::object())->dump(), R"({"ok":true,"value":null})");
  // Main is hidden twice, once for the page's command and once for close(), and never closed, as
  // its handler returned true. Its page still got an ok answer.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"hide main", "hide main", "close ticker"}));
}

TEST(Runtime, TasksRunOnThePoolAndPostBack) {
  testing_support::RecordingBackend platform;
  // Declared after platform and so destroyed first, while the fields its functions write to still
  // exist.
  auto runtime = framework::Builder().build_runtime(platform.backend(), testing_support::test_context(), {"t"});
  std::promise<std::thread::id> ran;
  runtime->spawn([&] { ran.set_value(std::this_thread::get_id()); });
  // get() blocks until the pool has run the task, so no sleep is needed.
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
  bool posted = false;
  runtime->post([&] { posted = true; });
  // post() only queues; the task runs on the test's own thread once the queue is drained.
  EXPECT_FALSE(posted);
  platform.run_posted();
  EXPECT_TRUE(posted);
  // An exception leaving a thread's function would end the whole process, so the runtime has to
  // catch it. Surviving is the check.
  runtime->spawn([] { throw std::runtime_error("a failing task is reported, not fatal"); });
}

}  // namespace
