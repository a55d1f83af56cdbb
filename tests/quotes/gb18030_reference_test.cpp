// The gb18030 decoder against the reference decoder's output for every
// two-byte and four-byte sequence (recorded by record_gb18030_fixture.mjs in
// this folder; see the script for what each hash covers).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>

#include "fakes/http_fake.hpp"
#include "market_core/gb18030.hpp"

namespace {

nlohmann::json reference() {
  std::ifstream in(tavelund::fakes::HttpFake::default_fixtures_dir() / "charset" / "gb18030_reference.json");
  return nlohmann::json::parse(in);
}

std::uint64_t fnv1a(std::uint64_t h, std::string_view bytes) {
  for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ULL;
  return h;
}
constexpr std::uint64_t kFnvStart = 0xcbf29ce484222325ULL;

std::string hex16(std::uint64_t v) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(v));
  return buffer;
}
std::string hex2(int b) {
  char buffer[3];
  std::snprintf(buffer, sizeof buffer, "%02X", b);
  return buffer;
}

// The decoder itself: a body's byte-order mark check (FE FF is one) comes
// before it and is not what the reference records.
std::string gb(std::string_view bytes) { return market::decode_gb18030(bytes); }

// "U+3000 U+0041" for the code points of a UTF-8 text.
std::string code_points(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", cp);
    if (!out.empty()) out += ' ';
    out += buffer;
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

TEST(Gb18030Reference, CodesOtherTablesGetWrong) {
  // A3A0, the FE5x-FE9x codes and the two four-byte runs are where the C
  // library's table and the standard's index part ways.
  for (const auto& [code, expected] : reference().at("samples").items()) {
    EXPECT_EQ(code_points(gb(from_hex(code))), expected.get<std::string>()) << code;
  }
}

TEST(Gb18030Reference, EveryTwoByteSequence) {
  const auto hashes = reference().at("twoByte");
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    std::uint64_t h = kFnvStart;
    for (int trail = 0; trail <= 0xFF; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      h = fnv1a(h, gb(std::string_view(pair, 2)) + "\n");
    }
    EXPECT_EQ(hex16(h), hashes.at(hex2(lead)).get<std::string>()) << "lead byte " << hex2(lead);
  }
}

TEST(Gb18030Reference, EveryFourByteSequence) {
  const auto hashes = reference().at("fourByte");
  for (int first = 0x81; first <= 0xFE; ++first) {
    std::string seq;
    seq.reserve(12600 * 4);
    for (int b2 = 0x30; b2 <= 0x39; ++b2) {
      for (int b3 = 0x81; b3 <= 0xFE; ++b3) {
        for (int b4 = 0x30; b4 <= 0x39; ++b4) {
          seq += {static_cast<char>(first), static_cast<char>(b2), static_cast<char>(b3), static_cast<char>(b4)};
        }
      }
    }
    EXPECT_EQ(hex16(fnv1a(kFnvStart, gb(seq))), hashes.at(hex2(first)).get<std::string>())
        << "first byte " << hex2(first);
  }
}
