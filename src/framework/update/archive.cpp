/*
 * Unpacks an update held in memory, accepting it only as a gzip-compressed tar with one plain file
 * inside. The archive is walked front to back: first header, name and type tests, content, then a
 * second header read that has to find the end. A bad libarchive status becomes an exception in
 * check, and the reader frees itself on each way out. The caller gets name and bytes together or
 * nothing.
 */
#include "framework/update/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace framework::update {
namespace {

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// `what` names the failed step in the message; libarchive's own text follows it after a colon when
// there is one.
void check(struct archive* a, int status, const char* what) {
  // A warning is as bad as an error here: nothing half-read gets installed.
  if (status != ARCHIVE_OK) {
    const char* detail = archive_error_string(a);
    throw std::runtime_error(std::string("the update archive is unreadable (") + what + (detail ? ": " : "") +
                             (detail ? detail : "") + ")");
  }
}

// Compares whole parts between slashes, so "a/../b" is refused while "a..b" passes.
bool unsafe_name(const std::string& name) {
  if (name.empty() || name.front() == '/') return true;
  std::size_t start = 0;
  // The end itself is allowed: for "a/" start becomes 2, the size, where substr still gives an
  // empty part and the loop breaks.
  while (start <= name.size()) {
    const auto end = name.find('/', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

UnpackedExecutable unpack_executable(std::string_view archive, std::size_t max_bytes) {
  std::unique_ptr<struct archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) throw std::runtime_error("the update archive cannot be read: out of memory");
  struct archive* a = reader.get();
  check(a, archive_read_support_filter_gzip(a), "gzip");
  check(a, archive_read_support_format_tar(a), "tar");
  check(a, archive_read_open_memory(a, archive.data(), archive.size()), "open");

  struct archive_entry* entry = nullptr;
  int status = archive_read_next_header(a, &entry);
  // The end of the archive is not ARCHIVE_OK either, so it is tested before check would call it
  // unreadable.
  if (status == ARCHIVE_EOF) throw std::runtime_error("the update archive is empty");
  check(a, status, "header");
  if (archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
    throw std::runtime_error("the update archive is not gzip-compressed");
  }

  UnpackedExecutable out;
  const char* raw_name = archive_entry_pathname(entry);
  out.name = raw_name ? raw_name : "";
  if (unsafe_name(out.name)) {
    throw std::runtime_error("the update archive's entry \"" + out.name + "\" has an absolute path or \"..\"");
  }
  if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || archive_entry_filetype(entry) != AE_IFREG) {
    throw std::runtime_error("the update archive's entry \"" + out.name + "\" is not a plain file");
  }
  // The header's size is only a claim and may be absent; the loop below counts the real bytes as
  // well.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(max_bytes)) {
    throw std::runtime_error("the update archive's executable is too large");
  }

  char buffer[64 * 1024];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    // A negative count is a status code, for which check throws, so the break below is reached
    // only at the end of the entry.
    if (n < 0) check(a, static_cast<int>(n), "data");
    if (n <= 0) break;
    // Tested before appending, so the cap is never passed: with max_bytes 100 and 90 held, 20 more
    // are refused and 10 more still fit.
    if (out.bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
      throw std::runtime_error("the update archive's executable is too large");
    }
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (out.bytes.empty()) throw std::runtime_error("the update archive's executable is empty");

  status = archive_read_next_header(a, &entry);
  if (status != ARCHIVE_EOF) {
    if (status == ARCHIVE_OK) throw std::runtime_error("the update archive holds more than one entry");
    check(a, status, "end");
  }
  return out;
}

}  // namespace framework::update
