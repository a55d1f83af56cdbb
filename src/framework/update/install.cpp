/*
 * Puts a new executable in place of the installed one so that its path names either the whole old
 * file or the whole new one. install_executable writes the bytes into a fresh staging folder
 * beside the target, sets the mode, syncs, and renames over the target as the last step that can
 * fail. The staging folder is removed on success and failure alike.
 */
#include "framework/update/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace framework::update {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("cannot install the update: " + what);
}

// write may take only part of the bytes or be interrupted by a signal, so it is repeated from
// `done` until all are out.
void write_all(int fd, const std::string& bytes, const fs::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("writing " + path.string() + " failed: " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

// Makes the rename itself durable. Errors are ignored, since the new file is already in place by
// then.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void check_install_folder(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  // A bare name such as "app" has no parent folder and is refused as well.
  if (executable.empty() || folder.empty()) fail("the installed executable is unknown");
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    fail("the folder " + folder.string() + " is not writable (" + std::strerror(errno) + ")");
  }
}

void install_executable(const fs::path& executable, const std::string& bytes) {
  check_install_folder(executable);
  const fs::path folder = executable.parent_path();
  std::string pattern = (folder / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  // mkdtemp replaces the X characters inside `pattern`, which then holds the folder's real name.
  if (!::mkdtemp(pattern.data())) {
    fail("the folder " + folder.string() + " is not writable (" + std::strerror(errno) + ")");
  }
  const fs::path staging = pattern;
  const fs::path staged = staging / executable.filename();
  std::error_code ignored;
  try {
    struct stat current {};
    // Keeps the old file's permission bits and adds execution for the owner, so 0644 becomes 0744;
    // without an old file it is 0755.
    const mode_t mode = ::stat(executable.c_str(), &current) == 0 ? (current.st_mode & 07777) | 0100 : 0755;
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) fail("creating " + staged.string() + " failed: " + std::strerror(errno));
    try {
      write_all(fd, bytes, staged);
      // fchmod is not narrowed by the umask as open's mode is. The sync precedes the rename so
      // that a crash cannot leave the installed name on unwritten content.
      if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) fail("finishing " + staged.string() + " failed: " + std::strerror(errno));
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    if (::rename(staged.c_str(), executable.c_str()) != 0) {
      fail("replacing " + executable.string() + " failed: " + std::strerror(errno));
    }
    sync_folder(folder);
  } catch (...) {
    fs::remove_all(staging, ignored);
    throw;
  }
  fs::remove_all(staging, ignored);
}

}  // namespace framework::update
