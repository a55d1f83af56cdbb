/*
 * Checks the quote protocol's byte layer in memory, with no socket: requests built from codes,
 * varints and amounts decoded, reply bodies parsed into quotes, and frame bodies inflated. The
 * reply tests make a round trip: a fake record of raw integers is encoded by the fake server's
 * helpers and read back by the client's parser, and the expected prices are worked out by hand
 * from the raw values. Damaged bodies are made by cutting or overwriting valid ones, so the tests
 * also fix where parsing stops and when decoding fails.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "fakes/tdx_fake_server.hpp"
#include "tdx_client/quotes.hpp"

using tavelund::fakes::TdxFakeRecord;
using tavelund::fakes::tdx_encode_frame;
using tavelund::fakes::tdx_encode_quotes_body;
using tavelund::fakes::tdx_encode_varint;
using namespace tdx_client;

namespace {

// Takes ints so that hex numbers and character literals can share one list; each is cut to its low
// eight bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

}  // namespace

TEST(TdxRequest, TwoCodesAreThirtySixBytesWithShanghaiMarketOne) {
  // 22 bytes come before the codes, and each code takes seven, a market byte and six text bytes:
  // 22 + 2 * 7 = 36.
  const auto req = build_quotes_request({{kMarketShanghai, "600519"}, {kMarketShenzhen, "000001"}});
  const auto expected = bytes({0x0c, 0x01, 0x20, 0x63, 0x00, 0x02, 0x1a, 0x00, 0x1a, 0x00,
                               0x3e, 0x05, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0x02, 0x00,
                               0x01, '6', '0', '0', '5', '1', '9',
                               0x00, '0', '0', '0', '0', '0', '1'});
  EXPECT_EQ(req, expected);
}

TEST(TdxRequest, MarketByteAsGivenAndCodePadding) {
  const auto req = build_quotes_request({{kMarketShanghai, "60051"}});
  // One code gives 22 + 7 = 29 bytes, so index 22 is the market byte and 23 to 28 are the code.
  ASSERT_EQ(req.size(), 29u);
  EXPECT_EQ(req[22], 1);
  // A five-character code is filled up with a zero byte, which keeps the entry at seven bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(req.begin() + 23, req.end()),
            bytes({'6', '0', '0', '5', '1', 0x00}));
  // A longer text sends only its first six bytes.
  const auto longer = build_quotes_request({{kMarketShenzhen, "0000017"}});
  EXPECT_EQ(longer.size(), 29u);
  // The seventh character, '7', is gone; the last byte is the sixth character.
  EXPECT_EQ(longer.back(), '1');
}

TEST(TdxVarint, DecodesSignMagnitudeAndContinuation) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::int64_t value;
    std::size_t end;
  };
  // In the first byte 0x80 means more follows, 0x40 is the sign and the low six bits are the
  // value; later bytes add seven bits each, at shifts 6, 13 and so on. So 0xC1 0x01 is -(1 + (1 <<
  // 6)) = -65, and the third byte of 0x80 0x80 0x01 lands at 1 << 13.
  const std::vector<Case> cases = {
      {bytes({0x45}), -5, 1},
      {bytes({0x05}), 5, 1},
      {bytes({0x81, 0x01}), 65, 2},
      {bytes({0xC1, 0x01}), -65, 2},
      {bytes({0xBF, 0x7F}), 63 + (127 << 6), 2},
      {bytes({0x80, 0x80, 0x01}), 1 << 13, 3},
      // continuation that runs past the end stops at the end
      {bytes({0x81, 0x81}), 65, 2},
      {bytes({}), 0, 0},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(read_varint(c.data, pos), c.value);
    // The position matters as much as the value: the next field is read from it, so a miscount
    // here would shift the rest of a record.
    EXPECT_EQ(pos, c.end);
  }
  // Starting at or past the end reads 0 and does not move.
  std::vector<std::uint8_t> one = {0x05};
  std::size_t pos = 5;
  EXPECT_EQ(read_varint(one, pos), 0);
  EXPECT_EQ(pos, 5u);
  // A hostile run of continuation bytes is consumed without overflow.
  std::vector<std::uint8_t> run(40, 0xFF);
  // Only the position is checked, because 40 bytes carry 6 + 39 * 7 = 279 value bits, more than a
  // 64-bit result can hold.
  pos = 0;
  (void)read_varint(run, pos);
  EXPECT_EQ(pos, run.size());
  // Encoder and decoder agree over a range of magnitudes.
  for (std::int64_t v : {0LL, 1LL, -1LL, 63LL, 64LL, -64LL, 8191LL, 123456789LL, -987654321LL}) {
    // The values sit on the length limits: 63 is the largest magnitude that fits one byte, 64 the
    // first that needs two, and 8191 the largest for two (6 + 7 bits).
    const auto enc = tdx_encode_varint(v);
    std::size_t p = 0;
    EXPECT_EQ(read_varint(enc, p), v);
    EXPECT_EQ(p, enc.size());
  }
}

TEST(TdxAmount, IsLittleEndianSingle) {
  // Splits the raw word by shifts, low byte first, so the input is the same whatever the byte
  // order of the host.
  auto amount = [](std::uint32_t raw) {
    std::array<std::uint8_t, 4> b = {static_cast<std::uint8_t>(raw), static_cast<std::uint8_t>(raw >> 8),
                                     static_cast<std::uint8_t>(raw >> 16),
                                     static_cast<std::uint8_t>(raw >> 24)};
    return decode_amount(b);
  };
  EXPECT_DOUBLE_EQ(amount(0x4e7a1200), 1048870912.0);
  EXPECT_DOUBLE_EQ(amount(0x50123456), 9811613696.0);
  EXPECT_DOUBLE_EQ(amount(0x00000000), 0.0);
  // The exponent field is 0x8a = 138 and the fraction is zero, so the value is 2^(138 - 127) =
  // 2048.
  EXPECT_DOUBLE_EQ(amount(0x45000000), 2048.0);
}

namespace {

// Raw wire units: the price is in hundredths and the other prices are differences from it. A
// last_close of -25 means 1850 - 25 = 1825, read back as 18.25. Fields not set here keep the
// record's defaults.
TdxFakeRecord first_record() {
  TdxFakeRecord r;
  r.market = 1;
  r.code = "600519";
  r.price = 1850;
  r.last_close = -25;
  r.open = 10;
  r.high = 20;
  r.low = -30;
  r.volume = 40;
  r.amount = 2048.0f;
  r.bid_diff[0] = -1;
  r.ask_diff[0] = 1;
  r.bid_volume[0] = 7;
  r.ask_volume[0] = 9;
  return r;
}

// Every field of the second record needs more than one varint byte, and so do
// the reserved values a miscounting reader would take for prices.
TdxFakeRecord second_record() {
  TdxFakeRecord r;
  r.market = 0;
  r.code = "000001";
  r.price = 123456;
  r.last_close = -1234;
  r.open = 567;
  r.high = 4321;
  r.low = -2222;
  r.server_time = 14301234;
  r.reserved1 = -98765;
  r.volume = 98765432;
  r.current_volume = 5555;
  r.amount = 1048870912.0f;
  r.sell_volume = 444444;
  r.buy_volume = 333333;
  r.reserved2 = 70000;
  r.reserved3 = -80000;
  for (int i = 0; i < 5; ++i) {
    // Even the smallest step, 100, is over 63 and so takes two bytes. The values differ by level
    // and by side, so a swapped level or a bid read as an ask shows up.
    r.bid_diff[i] = -100 * (i + 1);
    r.ask_diff[i] = 100 * (i + 1);
    r.bid_volume[i] = 1000 * (i + 1);
    r.ask_volume[i] = 2000 * (i + 1);
  }
  r.tail_field = 0xBEEF;
  r.tail_varints[0] = 123456;
  r.tail_varints[1] = -654321;
  r.tail_varints[2] = 99999;
  r.tail_varints[3] = 77;
  r.tail_bytes[0] = 0xAA;
  return r;
}

}  // namespace

TEST(TdxReply, TwoRecordsWithMultiByteVarintsDecodeAtTheRightOffsets) {
  // The record order matters: the second one decodes correctly only if the reader has consumed the
  // first to its exact end, including the fields that no Quote value is checked against.
  const auto body = tdx_encode_quotes_body({first_record(), second_record()});
  const auto quotes = parse_quotes_body(body);
  ASSERT_EQ(quotes.size(), 2u);

  const Quote& a = quotes[0];
  EXPECT_EQ(a.market, 1);
  EXPECT_EQ(a.code, "600519");
  EXPECT_DOUBLE_EQ(a.price, 18.5);
  EXPECT_DOUBLE_EQ(a.last_close, 18.25);
  EXPECT_DOUBLE_EQ(a.open, 18.6);
  EXPECT_DOUBLE_EQ(a.high, 18.7);
  EXPECT_DOUBLE_EQ(a.low, 18.2);
  EXPECT_DOUBLE_EQ(a.volume, 40);
  EXPECT_DOUBLE_EQ(a.amount, 2048);
  EXPECT_DOUBLE_EQ(a.bid_prices[0], 18.49);
  EXPECT_DOUBLE_EQ(a.ask_prices[0], 18.51);
  EXPECT_DOUBLE_EQ(a.bid_volumes[0], 7);
  EXPECT_DOUBLE_EQ(a.ask_volumes[0], 9);
  EXPECT_TRUE(a.name.empty());

  const Quote& b = quotes[1];
  EXPECT_EQ(b.market, 0);
  EXPECT_EQ(b.code, "000001");
  EXPECT_DOUBLE_EQ(b.price, 1234.56);
  // 123456 - 1234 = 122222 hundredths; open, high and low follow in the same way from their own
  // differences.
  EXPECT_DOUBLE_EQ(b.last_close, 1222.22);
  EXPECT_DOUBLE_EQ(b.open, 1240.23);
  EXPECT_DOUBLE_EQ(b.high, 1277.77);
  EXPECT_DOUBLE_EQ(b.low, 1212.34);
  EXPECT_DOUBLE_EQ(b.volume, 98765432);
  EXPECT_DOUBLE_EQ(b.amount, 1048870912.0);
  for (int i = 0; i < 5; ++i) {
    // For i = 0 the bid is (123456 - 100) / 100 = 1233.56 and the ask 1235.56.
    EXPECT_DOUBLE_EQ(b.bid_prices[i], (123456 - 100.0 * (i + 1)) / 100.0) << i;
    EXPECT_DOUBLE_EQ(b.ask_prices[i], (123456 + 100.0 * (i + 1)) / 100.0) << i;
    EXPECT_DOUBLE_EQ(b.bid_volumes[i], 1000.0 * (i + 1)) << i;
    EXPECT_DOUBLE_EQ(b.ask_volumes[i], 2000.0 * (i + 1)) << i;
  }
}

TEST(TdxReply, ShortAndHostileBodies) {
  const auto full = tdx_encode_quotes_body({first_record(), second_record()});
  // Cutting the second record before its amount keeps the first.
  const auto first_only = tdx_encode_quotes_body({first_record()});
  // Both bodies begin with the same record, so the length of the one-record body is the offset at
  // which the second record starts.
  const std::size_t second_start = first_only.size();
  std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(second_start + 12));
  auto quotes = parse_quotes_body(cut);
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0].code, "600519");

  // A count larger than the records present stops at the end of the body.
  auto inflated_count = first_only;
  // Bytes 2 and 3 hold the record count; with both at 0xFF it claims 65535 records where one is
  // present.
  inflated_count[2] = 0xFF;
  inflated_count[3] = 0xFF;
  EXPECT_EQ(parse_quotes_body(inflated_count).size(), 1u);

  // Count 0, and bodies too short for a count, give nothing.
  auto zero = full;
  zero[2] = zero[3] = 0;
  EXPECT_TRUE(parse_quotes_body(zero).empty());
  // Three bytes end in the middle of the count.
  EXPECT_TRUE(parse_quotes_body(bytes({0x00, 0x01, 0x02})).empty());

  // Every prefix of a valid body parses without reading out of bounds.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    std::vector<std::uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    // The assertion is just an upper limit; a read past the end would show as a crash or in a run
    // with a memory checker.
    EXPECT_LE(parse_quotes_body(prefix).size(), 2u);
  }
}

TEST(TdxReply, CodeTextTrimsZerosAndRejectsInvalidUtf8) {
  TdxFakeRecord r = first_record();
  r.code = "60051";
  EXPECT_EQ(parse_quotes_body(tdx_encode_quotes_body({r}))[0].code, "60051");
  // The literal is in two pieces because a hex escape takes as many hex digits as follow: written
  // as one, the digits 0519 would join \xfe. The invalid text is replaced as a whole by "000000",
  // not byte by byte.
  r.code = std::string("\xff\xfe" "0519", 6);
  EXPECT_EQ(parse_quotes_body(tdx_encode_quotes_body({r}))[0].code, "000000");
}

TEST(TdxFrame, PlainCompressedCorruptAndOversizedBodies) {
  const auto body = tdx_encode_quotes_body({first_record()});

  // zip_size equal to unzip_size: the body as it came.
  auto plain = decode_frame_body(FrameHeader{static_cast<std::uint16_t>(body.size()),
                                             static_cast<std::uint16_t>(body.size())},
                                 body);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), body);

  const auto frame = tdx_encode_frame(body, true);
  // The first 16 bytes of a frame are its header; what follows is the compressed body, passed on
  // separately.
  std::array<std::uint8_t, 16> head{};
  std::copy(frame.begin(), frame.begin() + 16, head.begin());
  const FrameHeader h = parse_frame_header(head);
  EXPECT_EQ(h.unzip_size, body.size());
  auto inflated = decode_frame_body(h, std::vector<std::uint8_t>(frame.begin() + 16, frame.end()));
  ASSERT_TRUE(inflated.ok()) << inflated.error();
  EXPECT_EQ(inflated.value(), body);

  // The two sizes differ, so the bytes are taken as a zlib stream, and 0x5a 0x5a is no valid start
  // of one.
  auto corrupt = decode_frame_body(FrameHeader{10, 100}, std::vector<std::uint8_t>(10, 0x5a));
  EXPECT_FALSE(corrupt.ok());

  // A truncated stream fails rather than returning a partial body.
  std::vector<std::uint8_t> half(frame.begin() + 16, frame.begin() + 16 + (frame.size() - 16) / 2);
  EXPECT_FALSE(decode_frame_body(h, half).ok());

  // A small stream that inflates past the cap is refused.
  std::vector<std::uint8_t> zeros(kMaxInflatedSize + 1, 0);
  // compress reads size as the capacity of the buffer and overwrites it with the number of bytes
  // written; the resize below then drops the unused rest.
  uLongf size = compressBound(static_cast<uLong>(zeros.size()));
  std::vector<std::uint8_t> bomb(size);
  ASSERT_EQ(compress(bomb.data(), &size, zeros.data(), static_cast<uLong>(zeros.size())), Z_OK);
  bomb.resize(size);
  auto capped = decode_frame_body(FrameHeader{static_cast<std::uint16_t>(bomb.size()), 0xFFFF}, bomb);
  ASSERT_FALSE(capped.ok());
  // The message must name the limit, which tells this refusal from a corrupt stream or a size
  // mismatch.
  EXPECT_NE(capped.error().find("上限"), std::string::npos);
}
