#pragma once
// What the session-bus test programs share: a wait that keeps the main
// context running (it serves our D-Bus objects), and a tap on standard error
// so a test waits for a line rather than for a fixed while.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <glib.h>

namespace testing_support {

// Waits for `done` while the main context runs; false once `limit` passes.
template <typename Pred>
bool spin_until(Pred done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// What is written to standard error while it lives, readable at any time.
class StderrTap {
 public:
  StderrTap() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrTap() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;

  std::string text() const {
    std::fflush(stderr);
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
      const auto n = pread(fileno(file_), buffer, sizeof buffer, at);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  std::FILE* file_;
  int saved_;
};

}  // namespace testing_support
