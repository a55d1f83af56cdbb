// How many ends of a web process a window is reloaded after: a sliding
// minute on the steady clock, fed here with made-up instants.

#include <gtest/gtest.h>

#include <vector>

#include "framework/death_window.hpp"

namespace {

using framework::DeathWindow;
using namespace std::chrono_literals;

// Whether each end, at these seconds after the first, is answered by a reload.
std::vector<bool> reloads_at(std::vector<double> seconds) {
  DeathWindow window;
  const auto start = DeathWindow::Clock::time_point{} + 1000h;
  std::vector<bool> answers;
  for (const double s : seconds) {
    answers.push_back(window.may_reload(start + std::chrono::duration_cast<DeathWindow::Clock::duration>(
                                                    std::chrono::duration<double>(s))));
  }
  return answers;
}

TEST(FrameworkWebProcessEnds, ThreeEndsInAnyMinuteAreReloadedAndTheFourthIsNot) {
  struct Case {
    const char* what;
    std::vector<double> seconds;
    std::vector<bool> reloaded;
  };
  const Case cases[] = {
      {"four ends 35 s apart: never more than two in a minute", {0, 35, 70, 105}, {true, true, true, true}},
      {"four ends 25 s apart: the fourth is the third after 50 s", {0, 25, 50, 75}, {true, true, true, true}},
      {"four ends within a minute", {0, 10, 20, 59.9}, {true, true, true, false}},
      {"the fourth a minute after the first starts a new count", {0, 10, 20, 60}, {true, true, true, true}},
      {"a burst after a refusal stays refused while the minute is full", {0, 1, 2, 3, 4, 61}, {true, true, true, false, false, false}},
      {"once the minute is quiet again the page is loaded again", {0, 1, 2, 3, 4, 65}, {true, true, true, false, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(reloads_at(c.seconds), c.reloaded) << c.what;
}

}  // namespace
