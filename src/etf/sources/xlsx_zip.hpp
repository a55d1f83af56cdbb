#pragma once
// Reads named parts of an in-memory ZIP archive (the SPY holdings workbook)
// with libarchive: the ZIP format only, stored, deflate, zstd, bzip2, xz and
// LZMA entries, encrypted entries refused, nothing written to disk. Every
// warning of the library counts as a failure (a bad CRC is one).

#include <cstdint>
#include <string>
#include <string_view>

#include "etf/sources/etf_request.hpp"

namespace market::etf {

inline constexpr std::uint64_t kZipPartLimit = 2'097'152;

class ZipArchive {
 public:
  // The bytes are borrowed and must outlive the archive.
  explicit ZipArchive(std::string_view bytes) : bytes_(bytes) {}
  explicit ZipArchive(std::string&&) = delete;  // would borrow a temporary

  // Empty when the bytes open as a ZIP archive; else the library's description.
  std::string open_error() const;

  // The part as UTF-8 text, at most 2 MiB decompressed (declared and actual).
  Fetched<std::string> read_text(const std::string& name) const;

 private:
  std::string_view bytes_;
};

// The workbook's own failure texts for one part.
Fetched<std::string> read_zip_text(const ZipArchive& archive, const std::string& name);

}  // namespace market::etf
