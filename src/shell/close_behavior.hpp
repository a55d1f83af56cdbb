#pragma once
// The close-behaviour flag the page sends at start from its settings. Nothing
// in the back end reads it: closing the main window always hides it.

#include <atomic>

namespace shell {

struct CloseBehaviorState {
  std::atomic<bool> close_to_tray{false};
};

}  // namespace shell
