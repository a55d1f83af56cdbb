#pragma once
// An update archive: a gzip-compressed tar holding exactly one entry, the
// new executable, as a plain file with a relative name.

#include <cstddef>
#include <string>
#include <string_view>

namespace framework::update {

struct UnpackedExecutable {
  std::string name;   // the entry's name in the archive
  std::string bytes;  // its content
};

// Throws std::runtime_error naming what is wrong: not a .tar.gz, a second
// entry, a link or other non-file entry, an absolute name or one with "..",
// or content larger than `max_bytes`.
UnpackedExecutable unpack_executable(std::string_view archive, std::size_t max_bytes);

}  // namespace framework::update
