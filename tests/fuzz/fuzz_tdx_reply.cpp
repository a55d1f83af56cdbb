// A TDX reply frame: the 16-byte head, then the body (zlib or plain), read as
// a security-quotes reply.
#include <span>

#include "tdx_client/quotes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  std::span<const std::uint8_t> bytes(data, size);
  const auto header = tdx_client::parse_frame_header(bytes.first<16>());
  std::vector<std::uint8_t> body(bytes.begin() + 16, bytes.end());
  if (body.size() > header.zip_size) body.resize(header.zip_size);
  auto plain = tdx_client::decode_frame_body(header, std::move(body));
  if (plain) (void)tdx_client::parse_quotes_body(plain.value());
  // The body as sent, too: a server may skip compression.
  (void)tdx_client::parse_quotes_body(bytes.subspan(16));
  return 0;
}
