#include "fakes/kept_state_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

namespace tavelund::fakes::account {
namespace {

// A fresh file of its own, owner-only: whatever stands at the partial name
// (a link to elsewhere, a file of another owner) is taken away, not followed.
void write_whole(const std::filesystem::path& file, const std::string& text) {
  const auto partial = file.string() + ".partial";
  ::unlink(partial.c_str());
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  for (std::size_t done = 0; written && done < text.size();) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "fake account service: cannot write %s: %s\n", partial.c_str(), std::strerror(errno));
    ::unlink(partial.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::rename(partial, file, ec);
  if (ec) std::fprintf(stderr, "fake account service: cannot keep %s: %s\n", file.c_str(), ec.message().c_str());
}

}  // namespace

KeptStateWriter::KeptStateWriter(std::filesystem::path file, Snapshot snapshot)
    : file_(std::move(file)), snapshot_(std::move(snapshot)), thread_([this] { run(); }) {}

KeptStateWriter::~KeptStateWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void KeptStateWriter::changed() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  wake_.notify_one();
}

void KeptStateWriter::write(const nlohmann::ordered_json& state) {
  const auto text = state.dump(1) + "\n";
  std::lock_guard one_at_a_time(write_mutex_);
  write_whole(file_, text);
}

void KeptStateWriter::before_each_write(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void KeptStateWriter::run() {
  for (;;) {
    std::function<void()> hook;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return pending_ || stopping_; });
      if (!pending_) return;
      // Cleared before the state is copied: a change after this point is
      // either in the copy or asks for the next write.
      pending_ = false;
      hook = hook_;
    }
    if (hook) hook();
    try {
      write(snapshot_()());
    } catch (const std::exception& e) {
      // The file keeps the last state written; the next change tries again.
      std::fprintf(stderr, "fake account service: cannot keep %s: %s\n", file_.c_str(), e.what());
    }
  }
}

}  // namespace tavelund::fakes::account
