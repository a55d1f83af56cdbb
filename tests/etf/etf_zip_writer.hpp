#pragma once
// A small ZIP writer for tests: builds archives in memory with any of the
// compression methods the workbook reader accepts, and can lie about sizes,
// CRCs and encryption to make the broken archives the reader must refuse.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace market::etf::testing {

enum class ZipMethod : std::uint16_t {
  Stored = 0,
  Deflate = 8,
  Bzip2 = 12,
  Lzma = 14,
  Zstd = 93,
  Xz = 95,
};

struct ZipPart {
  std::string name;
  std::string data;  // uncompressed
  std::optional<ZipMethod> method{};             // none: the archive's method
  std::optional<std::uint32_t> declared_size{};  // a lie about the uncompressed size
  std::optional<std::uint32_t> crc{};            // a wrong CRC-32
  bool encrypted = false;                        // flag bit 0 set, data left as is
};

std::string compress(ZipMethod method, const std::string& data);
std::string write_zip(const std::vector<ZipPart>& parts, ZipMethod method);

// The fixture workbook's parts (tests/fakes/fixtures/etf/spy_workbook/).
std::vector<ZipPart> fixture_workbook_parts();
std::string read_fixture(const std::string& relative);

}  // namespace market::etf::testing
