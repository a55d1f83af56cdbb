// The ticker window command: its placement rule, the window it creates, and
// calls that take effect in the order they were made.

#include <gtest/gtest.h>

#include "shell/dispatcher.hpp"
#include "shell/fake_app.hpp"
#include "shell/ticker_window.hpp"

namespace {

using framework::MonitorInfo;
using nlohmann::json;
using shell::LogicalPoint;
using shell::ticker_position;

TEST(TickerPlacement, KeepsAPointOnTheMonitorElseCentresItNearTheBottom) {
  const MonitorInfo retina{"", 0, 0, 2880, 1800, 2};  // 1440 x 900 points: maxX 1320, maxY 876
  const LogicalPoint fallback{660, 828};
  struct Case {
    std::optional<MonitorInfo> monitor;
    std::optional<double> x, y;
    std::optional<LogicalPoint> expected;
  };
  const std::vector<Case> cases = {
      {retina, 1320, 876, LogicalPoint{1320, 876}},
      {retina, 0, 0, LogicalPoint{0, 0}},
      {retina, 1320.5, 10, fallback},
      {retina, -1, 10, fallback},
      {retina, 10, 876.5, fallback},
      {retina, 10, std::nullopt, fallback},
      {retina, std::nullopt, std::nullopt, fallback},
      // Narrower than the window: only x = 0 fits and the default x is negative.
      {MonitorInfo{"", 0, 0, 200, 600, 2}, 0, 5, LogicalPoint{0, 5}},
      {MonitorInfo{"", 0, 0, 200, 600, 2}, 1, 5, LogicalPoint{-10, 228}},
      // The monitor's origin is never added.
      {MonitorInfo{"", 1920, 0, 1920, 1080, 1}, 2000, 10, LogicalPoint{900, 1008}},
      {std::nullopt, 99999, -5000, LogicalPoint{99999, -5000}},
      {std::nullopt, 10, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ticker_position(c.monitor, c.x, c.y), c.expected)
        << (c.x ? *c.x : -999) << "," << (c.y ? *c.y : -999);
  }
}

class RecordingTickerApp : public testing_support::FakeApp {
 public:
  struct TickerWindow : testing_support::FakeWindow {
    using FakeWindow::FakeWindow;
    void set_position(double x, double y) override { calls.push_back("move " + std::to_string(int(x)) + "," + std::to_string(int(y))); }
  };
  framework::Window* window(std::string_view label) override {
    if (label == "ticker") return ticker.get();
    return FakeApp::window(label);
  }
  framework::Window* create_window(const framework::WindowDescription& d) override {
    created.push_back(d);
    if (refuse || ticker) return nullptr;
    ticker = std::make_unique<TickerWindow>(d.label);
    return ticker.get();
  }
  std::unique_ptr<TickerWindow> ticker;
  std::vector<framework::WindowDescription> created;
  bool refuse = false;
};

struct TickerCommand : ::testing::Test {
  RecordingTickerApp app;
  std::optional<MonitorInfo> monitor = MonitorInfo{"", 0, 0, 2880, 1800, 2};
  shell::MonitorQuery query = [this](const std::string&) { return monitor; };

  framework::CommandOutcome run(bool visible, std::optional<double> x = {}, std::optional<double> y = {}) {
    return shell::set_ticker_window(app, query, visible, x, y);
  }
};

TEST_F(TickerCommand, CreatesTheBorderlessFloatingStripAndPlacesIt) {
  EXPECT_EQ(run(true, 300, 40).value, nullptr);
  ASSERT_EQ(app.created.size(), 1u);
  const auto& d = app.created[0];
  EXPECT_EQ(d.label, "ticker");
  EXPECT_EQ(d.url, "index.html?view=ticker");
  EXPECT_EQ(d.title, "Tavelund行情条");
  EXPECT_EQ(std::make_pair(d.width, d.height), std::make_pair(120.0, 24.0));
  EXPECT_FALSE(d.resizable);
  EXPECT_FALSE(d.decorations);
  EXPECT_TRUE(d.always_on_top);
  EXPECT_TRUE(d.visible);
  EXPECT_TRUE(d.focus);
  EXPECT_EQ(app.ticker->calls, (std::vector<std::string>{"move 300,40"}));

  // Shown again where it is: neither moved nor focused, x and y unused.
  app.ticker->calls.clear();
  EXPECT_TRUE(run(true, 10, 10).ok);
  EXPECT_EQ(app.ticker->calls, (std::vector<std::string>{"show"}));
  EXPECT_TRUE(app.ticker->always_on_top);
  EXPECT_EQ(app.created.size(), 1u);
}

TEST_F(TickerCommand, WithoutAMonitorAGivenPointIsUsedAndNoneLeavesTheWindowAlone) {
  monitor.reset();
  EXPECT_TRUE(run(true, 99999, -5000).ok);
  EXPECT_EQ(app.ticker->calls, (std::vector<std::string>{"move 99999,-5000"})) << "unchecked";
}

TEST_F(TickerCommand, ClosingWithoutAWindowDoesNothingAndAFailedCreationRejects) {
  EXPECT_EQ(run(false).value, nullptr);
  EXPECT_TRUE(app.created.empty());
  app.refuse = true;
  const auto outcome = run(true);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "failed to create the ticker window");
}

TEST_F(TickerCommand, WithoutAMonitorAndNoPointTheWindowStaysWhereTheSystemPutIt) {
  monitor.reset();
  EXPECT_TRUE(run(true, 10, std::nullopt).ok);
  EXPECT_TRUE(app.ticker->calls.empty());
}

// A quick off-then-on through the dispatcher: each call's window work is done
// before the next call starts, so the close reaches the old window and the
// open finds none and creates a new one (a close request destroys the window).
TEST_F(TickerCommand, CallsTakeEffectInCallOrder) {
  auto answer = std::make_shared<testing_support::Answer>();
  shell::dispatch_command(app, {"set_ticker_window", json{{"visible", true}, {"x", nullptr}, {"y", nullptr}}, "main"},
                          testing_support::record_into(answer));
  ASSERT_TRUE(app.ticker);
  // This app reports no monitor: with x and y null, nothing is given.
  EXPECT_TRUE(app.ticker->calls.empty()) << "null counts as not given";
  app.ticker->calls.clear();
  shell::dispatch_command(app, {"set_ticker_window", json{{"visible", false}}, "main"},
                          testing_support::record_into(answer));
  EXPECT_EQ(app.ticker->calls, (std::vector<std::string>{"close"})) << "done before the dispatcher returned";
  app.ticker.reset();  // what the platform does on an unrefused close request
  shell::dispatch_command(app, {"set_ticker_window", json{{"visible", true}}, "main"},
                          testing_support::record_into(answer));
  EXPECT_TRUE(app.spawned.empty());
  ASSERT_TRUE(app.ticker);
  EXPECT_EQ(app.created.size(), 2u);
  EXPECT_EQ(answer->count, 3);
}

}  // namespace
