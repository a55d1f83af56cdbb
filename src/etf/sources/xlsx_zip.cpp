/*
 * Pulls one named part out of a ZIP held in memory and hands it back as checked UTF-8 text. Each
 * call opens its own libarchive reader over the borrowed bytes and walks the entries from the
 * start, so calls share no reading position and may come in any order. A part must pass the
 * declared size, the encryption flag, the counted size and the UTF-8 check before its text is
 * returned; a failure on the way becomes a schema-changed error that names the part.
 */
#include "etf/sources/xlsx_zip.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "etf/sources/etf_text.hpp"
#include "text/utf8.hpp"

namespace market::etf {
namespace {

// Runs on every return path that holds a reader, so the early exits below need no free of their
// own; unique_ptr skips it for null.
struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string describe(archive* a, int code) {
  const char* text = archive_error_string(a);
  if (text && *text) return text::valid_utf8(text);
  return "libarchive status " + std::to_string(code);
}

// Opens the bytes with the seekable ZIP reader, which reads the central
// directory: declared sizes and encryption flags come from there.
ArchivePtr open_zip(std::string_view bytes, std::string& error) {
  ArchivePtr a(archive_read_new());
  if (!a) {
    error = "out of memory";
    return nullptr;
  }
  int rc = archive_read_support_format_zip_seekable(a.get());
  if (rc == ARCHIVE_OK) rc = archive_read_open_memory(a.get(), bytes.data(), bytes.size());
  if (rc != ARCHIVE_OK) {
    // The message belongs to the reader, so it is turned into a string before the return frees
    // that reader.
    error = describe(a.get(), rc);
    return nullptr;
  }
  return a;
}

MarketError schema(std::string text) { return MarketError::source_schema_changed(std::move(text)); }

}  // namespace

std::string ZipArchive::open_error() const {
  std::string error;
  ArchivePtr a = open_zip(bytes_, error);
  if (!a) return error.empty() ? "not a zip archive" : error;
  // The first header proves the directory is readable.
  archive_entry* entry = nullptr;
  const int rc = archive_read_next_header(a.get(), &entry);
  if (rc != ARCHIVE_OK) return rc == ARCHIVE_EOF ? "empty archive" : describe(a.get(), rc);
  return {};
}

Fetched<std::string> ZipArchive::read_text(const std::string& name) const {
  const std::string limit = std::to_string(kZipPartLimit);
  std::string error;
  ArchivePtr a = open_zip(bytes_, error);
  if (!a) return schema("SSGA XLSX缺少" + name + ": " + error);

  archive_entry* entry = nullptr;
  while (true) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return schema("SSGA XLSX缺少" + name + ": no such part");
    if (rc != ARCHIVE_OK) return schema("SSGA XLSX缺少" + name + ": " + describe(a.get(), rc));
    const char* path = archive_entry_pathname(entry);
    // The match is exact, case and directories included, and the first entry with the name wins.
    if (path && name == path) break;
  }
  // Refuses an oversized part before any of it is decompressed. The declared size may be absent,
  // so the loop below counts the real bytes as well.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(kZipPartLimit)) {
    return schema("SSGA XLSX解压后" + name + "超过" + limit + "字节");
  }
  if (archive_entry_is_encrypted(entry)) return schema("SSGA XLSX读取" + name + "失败: encrypted entry refused");

  std::string text;
  char buffer[65536];
  while (true) {
    // Never ask for more than one byte past the limit.
    const std::size_t room = kZipPartLimit + 1 - text.size();
    const la_ssize_t got = archive_read_data(a.get(), buffer, std::min(sizeof buffer, room));
    if (got < 0) return schema("SSGA XLSX读取" + name + "失败: " + describe(a.get(), static_cast<int>(got)));
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kZipPartLimit) return schema("SSGA XLSX解压后" + name + "超过" + limit + "字节");
  }
  if (const auto bad = text::first_invalid_utf8(text)) {
    return schema("SSGA XLSX读取" + name + "失败: invalid utf-8 sequence at byte " + std::to_string(*bad));
  }
  return text;
}

Fetched<std::string> read_zip_text(const ZipArchive& archive, const std::string& name) {
  return archive.read_text(name);
}

}  // namespace market::etf
