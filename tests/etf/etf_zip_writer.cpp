/*
 * Builds ZIP archives in memory and loads fixture files for the workbook tests. write_zip packs
 * each part through compress, appends a local header and the data to the output, and gathers the
 * matching directory entries in a second string. The directory and the end record follow last,
 * once all offsets are known. A part can override its method, checksum, declared size or
 * encryption flag. The last three change only the headers and never the packed data, which is how
 * the tests get archives that contradict themselves. A failed encoder or a missing fixture throws
 * std::runtime_error.
 */
#include "etf_zip_writer.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fakes/http_fake.hpp"

namespace market::etf::testing {
namespace {

// ZIP fields are little-endian, so the low byte goes first: 0x5B8C is written as 8C 5B. Bits above
// the sixteenth are dropped.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  // The low half goes first, so the signature 0x04034b50 begins with 50 4B, the letters "PK".
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::string deflate_raw(const std::string& data) {
  z_stream z{};
  // The negative window size asks for a raw stream. ZIP expects deflate data without zlib's own
  // header and trailer.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // The single deflate call below must finish the stream, so the buffer needs room for the worst
  // case. If it filled up, the call would not return Z_STREAM_END and this would throw.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string bzip2(const std::string& data) {
  // The size goes in as the buffer's capacity and comes back as the number of bytes written. The
  // extra one per cent and 600 bytes cover input that does not shrink.
  unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(size);
  return out;
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // The result is either a length or an error code in the same type, so it must be tested before
  // it is used as a size.
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

std::string xz(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                              data.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK) {
    throw std::runtime_error("xz");
  }
  out.resize(pos);
  return out;
}

// ZIP's LZMA layout: SDK version (2 bytes), properties size (2 bytes), the
// five property bytes, then the raw stream ending in an end marker.
std::string lzma_zip(const std::string& data) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6)) throw std::runtime_error("lzma preset");
  lzma_stream s = LZMA_STREAM_INIT;
  // This encoder writes the .lzma format with an unknown size and an end marker, which is why
  // write_zip sets flag 0x0002 for this method.
  if (lzma_alone_encoder(&s, &options) != LZMA_OK) throw std::runtime_error("lzma_alone_encoder");
  std::string alone(data.size() + data.size() / 2 + 1024, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<uint8_t*>(alone.data());
  s.avail_out = alone.size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) throw std::runtime_error("lzma");
  alone.resize(s.total_out);
  lzma_end(&s);
  // .lzma header: 5 property bytes and 8 bytes of size.
  std::string out;
  out.push_back(9);
  out.push_back(20);
  put16(out, 5);
  out += alone.substr(0, 5);
  // The data starts at byte 13, after 5 property bytes and 8 of size. The size field is left out
  // because the ZIP headers carry their own.
  out += alone.substr(13);
  return out;
}

}  // namespace

std::string compress(ZipMethod method, const std::string& data) {
  switch (method) {
    case ZipMethod::Stored: return data;
    case ZipMethod::Deflate: return deflate_raw(data);
    case ZipMethod::Bzip2: return bzip2(data);
    case ZipMethod::Lzma: return lzma_zip(data);
    case ZipMethod::Zstd: return zstd(data);
    case ZipMethod::Xz: return xz(data);
  }
  // Reached only by a value outside the enumerators.
  throw std::runtime_error("method");
}

std::string write_zip(const std::vector<ZipPart>& parts, ZipMethod archive_method) {
  std::string out;
  std::string directory;
  for (const auto& part : parts) {
    const ZipMethod method = part.method.value_or(archive_method);
    const std::string packed = compress(method, part.data);
    // The checksum and the size describe the data before packing, so neither depends on the
    // method.
    const auto crc = part.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(part.data.data()), static_cast<uInt>(part.data.size()))));
    const auto size = part.declared_size.value_or(static_cast<std::uint32_t>(part.data.size()));
    std::uint16_t flags = 0x0800;  // names are UTF-8
    if (part.encrypted) flags |= 0x0001;
    if (method == ZipMethod::Lzma) flags |= 0x0002;  // the stream ends with a marker
    const std::uint16_t version = method == ZipMethod::Stored || method == ZipMethod::Deflate ? 20 : 63;
    // The offset must be taken before this part's header is appended, since the directory points
    // to where that header starts.
    const auto offset = static_cast<std::uint32_t>(out.size());

    // Both headers hold this run of fields in the same order, so an override reaches both and they
    // always agree.
    auto common = [&](std::string& h) {
      put16(h, version);
      put16(h, flags);
      // The enumerator's value is written as it is, so ZipMethod must use ZIP's own method
      // numbers.
      put16(h, static_cast<std::uint16_t>(method));
      put16(h, 0);       // time
      // The year counts from 1980 in the top seven bits, then month and day: 45 * 512 + 12 * 32 +
      // 12 = 23436, or 0x5B8C.
      put16(h, 0x5B8C);  // date 2025-12-12
      put32(h, crc);
      // The packed size is always the true one, even when the declared size is overridden.
      put32(h, static_cast<std::uint32_t>(packed.size()));
      put32(h, size);
      put16(h, static_cast<std::uint16_t>(part.name.size()));
      put16(h, 0);  // extra
    };
    put32(out, 0x04034b50);
    common(out);
    out += part.name;
    out += packed;

    put32(directory, 0x02014b50);
    put16(directory, 0x031E);  // made by: unix, 3.0
    common(directory);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += part.name;
  }
  // Measured before the directory is appended, so it marks the directory's first byte.
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count appears twice, for this disk and for the whole archive, which are the same here.
  put16(out, static_cast<std::uint16_t>(parts.size()));
  put16(out, static_cast<std::uint16_t>(parts.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

std::string read_fixture(const std::string& relative) {
  const auto path = tavelund::fakes::HttpFake::default_fixtures_dir() / "etf" / relative;
  // Binary mode keeps the bytes unchanged, which the zipped fixture needs on platforms that
  // translate line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<ZipPart> fixture_workbook_parts() {
  std::vector<ZipPart> parts;
  for (const char* name : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                           "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}) {
    // Only the name and data are set, so a part follows write_zip's defaults until a test changes
    // it.
    parts.push_back({name, read_fixture(std::string("spy_workbook/") + name)});
  }
  return parts;
}

}  // namespace market::etf::testing
