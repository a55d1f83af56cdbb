// Pure encoding and decoding of the TDX security-quotes exchange.

#include <bit>
#include <cstring>

#include <zlib.h>

#include "tdx_client/quotes.hpp"

namespace tdx_client {
namespace {

// Stores the low byte first. `out` must already reach past offset + 1, as nothing is appended.
void put_u16(std::vector<std::uint8_t>& out, std::size_t offset, std::uint16_t v) {
  out[offset] = static_cast<std::uint8_t>(v & 0xFF);
  out[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Leads C0 and C1 pass the bit test and are caught by the overlong check instead: C1 81 decodes to
// 0x41, which is below 0x80.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

// Moves `pos` forward by n, never past the end.
void skip(std::span<const std::uint8_t> data, std::size_t& pos, std::size_t n) {
  // Compares n with the room left instead of computing pos + n first, so a large n cannot wrap
  // around.
  pos = (pos >= data.size() || n > data.size() - pos) ? data.size() : pos + n;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. connect() sends the packets in this order and waits for a reply to each.
const std::vector<std::vector<std::uint8_t>>& setup_packets() {
  static const std::vector<std::vector<std::uint8_t>> packets = {
      {0x0c, 0x02, 0x18, 0x93, 0x00, 0x01, 0x03, 0x00, 0x03, 0x00, 0x0d, 0x00, 0x01},
      {0x0c, 0x02, 0x18, 0x94, 0x00, 0x01, 0x03, 0x00, 0x03, 0x00, 0x0d, 0x00, 0x02},
      {0x0c, 0x03, 0x18, 0x99, 0x00, 0x01, 0x20, 0x00, 0x20, 0x00, 0xdb, 0x0f, 0xd5, 0xd0,
       0xc9, 0xcc, 0xd6, 0xa4, 0xa8, 0xaf, 0x00, 0x00, 0x00, 0x8f, 0xc2, 0x25, 0x40, 0x13,
       0x00, 0x00, 0xd5, 0x00, 0xc9, 0xcc, 0xbd, 0xf0, 0xd7, 0xea, 0x00, 0x00, 0x00, 0x02},
  };
  return packets;
}

// A 22-byte head is followed by 7 bytes per code: the market byte and six bytes of code text.
// Bytes not assigned below keep the zero fill.
std::vector<std::uint8_t> build_quotes_request(const std::vector<SecurityCode>& codes) {
  const std::size_t n = codes.size();
  std::vector<std::uint8_t> out(22 + 7 * n, 0);
  out[0] = 0x0c;
  out[1] = 0x01;
  out[2] = 0x20;
  out[3] = 0x63;
  out[4] = 0x00;
  out[5] = 0x02;
  // Counts the bytes from offset 10 to the end, 22 + 7n - 10. Two codes make a 36-byte packet with
  // length 26, stored twice as 1A 00. The mask would hide an overflow, so get_quotes limits the
  // batch beforehand.
  const auto length = static_cast<std::uint16_t>((7 * n + 12) & 0xFFFF);
  put_u16(out, 6, length);
  put_u16(out, 8, length);
  out[10] = 0x3e;
  out[11] = 0x05;
  out[12] = 0x05;
  out[13] = 0x00;
  put_u16(out, 20, static_cast<std::uint16_t>(n & 0xFFFF));
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& code = codes[i].code;
    const std::size_t at = 22 + 7 * i;
    out[at] = codes[i].market;
    // A longer code is cut to six bytes and a shorter one keeps zero padding, so entries stay 7
    // bytes apart.
    std::memcpy(out.data() + at + 1, code.data(), std::min<std::size_t>(code.size(), 6));
  }
  return out;
}

// The first byte holds a continuation bit (0x80), a sign bit (0x40) and the six lowest value bits;
// later bytes add seven bits each, lowest group first. 81 01 reads as 1 + (1 << 6) = 65, and C1 01
// as -65.
std::int64_t read_varint(std::span<const std::uint8_t> data, std::size_t& pos) {
  if (pos >= data.size()) return 0;
  std::uint8_t byte = data[pos++];
  const bool negative = (byte & 0x40) != 0;
  std::uint64_t magnitude = byte & 0x3F;
  unsigned shift = 6;
  bool more = (byte & 0x80) != 0;
  while (more && pos < data.size()) {
    byte = data[pos++];
    // Bits beyond the 63rd cannot be held; a hostile run of continuation
    // bytes is consumed without overflowing the shift.
    if (shift < 63) magnitude |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    shift += 7;
    more = (byte & 0x80) != 0;
  }
  // The group shifted by 62 can reach bit 63. Clearing that bit keeps the magnitude within
  // int64_t, so both the cast and the negation are well defined.
  magnitude &= 0x7FFFFFFFFFFFFFFFull;
  const auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

// Built with shifts, so the host's byte order does not matter. 00 00 80 3F gives 1.0.
double decode_amount(std::span<const std::uint8_t, 4> bytes) {
  const std::uint32_t raw = static_cast<std::uint32_t>(bytes[0]) |
                            (static_cast<std::uint32_t>(bytes[1]) << 8) |
                            (static_cast<std::uint32_t>(bytes[2]) << 16) |
                            (static_cast<std::uint32_t>(bytes[3]) << 24);
  return static_cast<double>(std::bit_cast<float>(raw));
}

// The record count sits at offset 2 and records start at offset 4. Varints make the record length
// variable, so the fields have to be read in wire order, unused ones included; leaving one out
// would shift everything after it. A body under 4 bytes gives no records.
std::vector<Quote> parse_quotes_body(std::span<const std::uint8_t> body) {
  std::vector<Quote> quotes;
  if (body.size() < 4) return quotes;
  const std::uint16_t count = get_u16(body.data() + 2);
  std::size_t pos = 4;
  // `count` is an upper limit; the loop also ends when the 9 fixed bytes of a record no longer
  // fit. `pos` cannot pass the end, since read_varint and skip stop there, so the subtraction does
  // not wrap.
  while (quotes.size() < count && body.size() - pos >= 9) {
    Quote q;
    q.market = body[pos];
    std::string code(reinterpret_cast<const char*>(body.data() + pos + 1), 6);
    while (!code.empty() && code.back() == '\0') code.pop_back();
    // Bytes that are not valid UTF-8 are replaced by a fixed code, so q.code is valid text in
    // either case.
    q.code = valid_utf8(code) ? code : "000000";
    // Steps over the market byte, the six code bytes and two further bytes that are not read.
    pos += 9;

    const std::int64_t price = read_varint(body, pos);
    // This and the next three values are differences from `price`, not prices; hundredths() adds
    // them up below.
    const std::int64_t last_close = read_varint(body, pos);
    const std::int64_t open = read_varint(body, pos);
    const std::int64_t high = read_varint(body, pos);
    const std::int64_t low = read_varint(body, pos);
    read_varint(body, pos);  // server time
    read_varint(body, pos);  // reserved
    const std::int64_t volume = read_varint(body, pos);
    read_varint(body, pos);  // current volume

    // A record cut off before its amount is dropped, and those already parsed are kept. Past this
    // point missing varints read as 0, so a record cut later is still returned, its missing levels
    // showing q.price and zero volume.
    if (pos > body.size() || body.size() - pos < 4) break;
    q.amount = decode_amount(std::span<const std::uint8_t, 4>(body.data() + pos, 4));
    pos += 4;

    // Two volumes and two reserved values precede the order book.
    for (int i = 0; i < 4; ++i) read_varint(body, pos);

    // Summed in double: hostile magnitudes must not overflow a signed integer.
    auto hundredths = [&](std::int64_t diff) {
      // The wire values are in hundredths: price 1000 with a difference of -15 gives 9.85.
      return (static_cast<double>(price) + static_cast<double>(diff)) / 100.0;
    };
    q.price = static_cast<double>(price) / 100.0;
    q.last_close = hundredths(last_close);
    q.open = hundredths(open);
    q.high = hundredths(high);
    q.low = hundredths(low);
    q.volume = static_cast<double>(volume);
    // A level is sent as bid price, ask price, bid volume, ask volume. Each read moves `pos`, so
    // these statements cannot be reordered.
    for (std::size_t level = 0; level < 5; ++level) {
      q.bid_prices[level] = hundredths(read_varint(body, pos));
      q.ask_prices[level] = hundredths(read_varint(body, pos));
      q.bid_volumes[level] = static_cast<double>(read_varint(body, pos));
      q.ask_volumes[level] = static_cast<double>(read_varint(body, pos));
    }

    // Tail: a 2-byte field, four varints and 4 bytes.
    skip(body, pos, 2);
    for (int i = 0; i < 4; ++i) read_varint(body, pos);
    skip(body, pos, 4);

    quotes.push_back(std::move(q));
  }
  return quotes;
}

FrameHeader parse_frame_header(std::span<const std::uint8_t, 16> header) {
  // The compressed size is at offset 12 and the plain size at offset 14; the 12 bytes before them
  // are not examined.
  return FrameHeader{get_u16(header.data() + 12), get_u16(header.data() + 14)};
}

Result<std::vector<std::uint8_t>> decode_frame_body(const FrameHeader& header,
                                                    std::vector<std::uint8_t> body) {
  if (header.unzip_size == 0 || header.unzip_size == header.zip_size) return body;

  // The zeroed fields select zlib's default allocators. Once inflateInit succeeds, each return
  // below has to call inflateEnd first to release the stream's state.
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    return Result<std::vector<std::uint8_t>>::failure("zlib初始化失败");
  }
  std::vector<std::uint8_t> out;
  // The announced size is just a reservation hint; the stream itself decides how long the output
  // is.
  out.reserve(header.unzip_size);
  std::array<std::uint8_t, 16384> chunk{};
  zs.next_in = body.data();
  zs.avail_in = static_cast<uInt>(body.size());
  int rc = Z_OK;
  // Each pass offers an empty 16 KiB chunk. When the input runs out before the stream's end,
  // inflate can make no progress and returns Z_BUF_ERROR, so a truncated body ends the loop with
  // an error.
  while (rc != Z_STREAM_END) {
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // zs.msg can be null, in which case zError supplies the text. It is copied into a string
      // before inflateEnd ends the stream.
      std::string message = std::string("zlib解压失败: ") + (zs.msg ? zs.msg : zError(rc));
      if (rc == Z_BUF_ERROR) message = "zlib解压失败: 数据流不完整";
      inflateEnd(&zs);
      return Result<std::vector<std::uint8_t>>::failure(message);
    }
    const std::size_t produced = chunk.size() - zs.avail_out;
    // Tested before the chunk is appended, so `out` does not grow past the cap, whatever size the
    // header announced.
    if (out.size() + produced > kMaxInflatedSize) {
      inflateEnd(&zs);
      return Result<std::vector<std::uint8_t>>::failure("zlib解压后大小超过上限");
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace tdx_client
