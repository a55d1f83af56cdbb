#pragma once
// Writes a service's kept state to its file on a thread of its own, so that
// a request that changes the state holds the state's lock no longer than it
// takes to change it: each write takes the newest state (the lock held only
// while it is copied), one write at a time, changes that come during a write
// gathered into the next. The file is always whole (a partial file of its
// own, renamed into place) and owner-only.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace tavelund::fakes::account {

class KeptStateWriter {
 public:
  // `snapshot` copies the state as it is now, taking the state's lock
  // itself, and answers what makes JSON of that copy without the lock.
  using Snapshot = std::function<std::function<nlohmann::ordered_json()>()>;
  KeptStateWriter(std::filesystem::path file, Snapshot snapshot);
  // Writes what changed since the last write, then ends.
  ~KeptStateWriter();
  KeptStateWriter(const KeptStateWriter&) = delete;
  KeptStateWriter& operator=(const KeptStateWriter&) = delete;

  // The state changed: a write of the newest follows.
  void changed();
  // Writes `state` now, on the caller's thread.
  void write(const nlohmann::ordered_json& state);
  // For tests: runs on the writer's thread before each of its writes, with
  // no lock held.
  void before_each_write(std::function<void()> hook);

 private:
  void run();

  const std::filesystem::path file_;
  const Snapshot snapshot_;
  std::mutex write_mutex_;  // one write at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
  std::function<void()> hook_;
  std::thread thread_;
};

}  // namespace tavelund::fakes::account
