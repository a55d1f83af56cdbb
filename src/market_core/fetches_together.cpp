#include "market_core/fetches_together.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace market {
namespace {

// Made on first use and never joined: a helper may be inside a fetch when
// the process ends.
asio::thread_pool& helpers() {
  static auto* pool = new asio::thread_pool(kFetchHelperThreads);
  return *pool;
}

// One command's fetches. Whoever takes a fetch first runs it: a helper, or
// the command's thread when it gets there first.
class Batch {
 public:
  explicit Batch(std::vector<std::function<void()>> fetches)
      : fetches_(std::move(fetches)), taken_(fetches_.size()) {}

  std::size_t size() const { return fetches_.size(); }

  void run_if_free(std::size_t i) {
    if (taken_[i].exchange(true)) return;
    std::exception_ptr failure;
    try {
      fetches_[i]();
    } catch (...) {
      failure = std::current_exception();
    }
    // The fetch's captures may refer to the command's frame, which goes once
    // the last fetch is done: drop it before saying so.
    fetches_[i] = nullptr;
    std::lock_guard lock(mutex_);
    if (failure && !failure_) failure_ = failure;
    if (++finished_ == fetches_.size()) all_finished_.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    all_finished_.wait(lock, [this] { return finished_ == fetches_.size(); });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::vector<std::function<void()>> fetches_;
  std::vector<std::atomic<bool>> taken_;
  std::mutex mutex_;
  std::condition_variable all_finished_;
  std::size_t finished_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

void run_fetches_together(std::vector<std::function<void()>> fetches) {
  auto batch = std::make_shared<Batch>(std::move(fetches));
  // The first is the command thread's own; helpers may take any other.
  for (std::size_t i = 1; i < batch->size(); ++i) {
    asio::post(helpers(), [batch, i] { batch->run_if_free(i); });
  }
  for (std::size_t i = 0; i < batch->size(); ++i) batch->run_if_free(i);
  batch->wait();
}

}  // namespace market
