/*
 * Descends from an opened root one name at a time, holding a descriptor of the folder just reached
 * and looking up the next name relative to it. Each part is opened or made, checked for its owner
 * and set to its mode through that descriptor, and then becomes the parent of the next. The path
 * string is built along the way only for error texts and the result. A failure throws, and the
 * Folder objects close what was open.
 */
#include "framework/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace framework {
namespace {

// O_NOFOLLOW makes the open fail when the name is a link, O_DIRECTORY when it is not a folder, and
// O_CLOEXEC keeps the descriptor out of programs started by exec.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // Swapping hands the old descriptor to the other object, which closes it when it is destroyed.
  // In the loop below, the former parent is thus closed at the end of each pass.
  Folder& operator=(Folder&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw std::runtime_error("the folder " + path + " " + why);
}

// Why `name` below `parent` could not be opened as a folder.
[[noreturn]] void refuse_unopened(int parent, const std::string& name, const std::string& path, int error) {
  // The errno of the failed open comes in as an argument because this second lookup may overwrite
  // it. The lookup only picks the wording; the folder is refused whatever it finds.
  struct ::stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) refuse(path, "is a link: the store's files would live where it leads");
    if (!S_ISDIR(info.st_mode)) refuse(path, "is not a folder");
  }
  refuse(path, std::string("cannot be opened: ") + std::strerror(error));
}

}  // namespace

std::string make_private_folders(const std::string& root, const std::vector<std::string>& parts) {
  Folder parent(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd() < 0) refuse(root, std::string("cannot be opened: ") + std::strerror(errno));
  std::string path = root;
  for (const auto& name : parts) {
    path += "/" + name;
    // O_NOFOLLOW guards only the last component of a path, so a name with a slash could pass
    // through a link, and ".." would climb out of the parent.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      refuse(path, "is not one folder's name");
    }
    int fd = ::openat(parent.fd(), name.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT) {
      // EEXIST is accepted because another process may have made the folder since the first open;
      // the second open and the checks after it then judge what is there.
      if (::mkdirat(parent.fd(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse(path, std::string("cannot be made: ") + std::strerror(errno));
      }
      fd = ::openat(parent.fd(), name.c_str(), kFolderFlags);
    }
    if (fd < 0) refuse_unopened(parent.fd(), name, path, errno);
    Folder folder(fd);
    struct ::stat info {};
    if (::fstat(folder.fd(), &info) != 0) refuse(path, std::string("cannot be examined: ") + std::strerror(errno));
    if (info.st_uid != ::geteuid()) refuse(path, "belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    // The mask covers the setuid, setgid and sticky bits too, so 02700 is corrected just as 0755
    // is.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(folder.fd(), 0700) != 0) {
      refuse(path, std::string("cannot be made owner-only: ") + std::strerror(errno));
    }
    parent = std::move(folder);
  }
  return path;
}

}  // namespace framework
