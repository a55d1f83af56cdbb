#pragma once
// Blocking client for the TDX quote protocol (binary request/reply over TCP).
//
// One client lives for one quote call: `connect` opens a new connection and
// runs the three setup exchanges, `get_quotes` sends one security-quotes
// request. Every read of a reply is bounds-checked; a hostile or broken server
// can only produce an error or fewer records.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tdx_client {

// A value or an error message.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Result failure(std::string message) { return Result(Error{std::move(message)}); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  struct Error {
    std::string message;
  };
  explicit Result(Error e) : v_(std::move(e)) {}
  std::variant<T, Error> v_;
};

struct Unit {};
using Status = Result<Unit>;

inline constexpr std::chrono::milliseconds kDefaultTimeout{15000};
inline constexpr std::uint16_t kDefaultPort = 7709;

// Largest body a reply may inflate to. Real quote replies stay far below
// 64 KiB; the cap keeps a zlib bomb from exhausting memory.
inline constexpr std::size_t kMaxInflatedSize = 1u << 20;

// Largest batch whose request length still fits the 16-bit length field.
inline constexpr std::size_t kMaxCodesPerRequest = (0xFFFF - 12) / 7;

// One record of a security-quotes reply.
struct Quote {
  std::string code;
  std::string name;  // the reply is not read for names
  double open = 0;
  double high = 0;
  double low = 0;
  double price = 0;
  double last_close = 0;
  double volume = 0;  // as sent, no unit conversion
  double amount = 0;
  std::array<double, 5> bid_prices{};
  std::array<double, 5> ask_prices{};
  std::array<double, 5> bid_volumes{};
  std::array<double, 5> ask_volumes{};
  std::uint8_t market = 0;
};

// ---- wire format (pure) ----------------------------------------------------

// The three packets sent, in order, on every new connection.
const std::vector<std::vector<std::uint8_t>>& setup_packets();

// The protocol's market numbers. The caller decides which exchange a code
// belongs to (a code's first digit alone does not tell: 900xxx B-shares
// trade in Shanghai).
inline constexpr std::uint8_t kMarketShenzhen = 0;
inline constexpr std::uint8_t kMarketShanghai = 1;

// One security of a request: its market byte and code text.
struct SecurityCode {
  std::uint8_t market = kMarketShenzhen;
  std::string code;
  bool operator==(const SecurityCode&) const = default;
};

// The security-quotes request for `codes` (22 + 7n bytes).
std::vector<std::uint8_t> build_quotes_request(const std::vector<SecurityCode>& codes);

// Reads one signed varint at `pos`, advancing it. A varint starting at or past
// the end reads as 0; one whose continuation runs past the end stops there.
std::int64_t read_varint(std::span<const std::uint8_t> data, std::size_t& pos);

// A record's 4-byte amount: a little-endian IEEE-754 single.
double decode_amount(std::span<const std::uint8_t, 4> bytes);

// The records of a (decompressed) security-quotes reply body.
std::vector<Quote> parse_quotes_body(std::span<const std::uint8_t> body);

struct FrameHeader {
  std::uint16_t zip_size = 0;
  std::uint16_t unzip_size = 0;
};
FrameHeader parse_frame_header(std::span<const std::uint8_t, 16> header);

// Body of a reply frame: the plain bytes when unzip_size is 0 or equals
// zip_size, else the zlib stream inflated (at most kMaxInflatedSize bytes).
Result<std::vector<std::uint8_t>> decode_frame_body(const FrameHeader& header,
                                                    std::vector<std::uint8_t> body);

// ---- the client (blocking) -------------------------------------------------

class TdxClient {
 public:
  // The given address ("host:port", "[v6]:port"; port 7709 when omitted).
  explicit TdxClient(std::string address, std::chrono::milliseconds timeout = kDefaultTimeout);
  ~TdxClient();
  TdxClient(TdxClient&& other) noexcept;
  TdxClient& operator=(TdxClient&& other) noexcept;
  TdxClient(const TdxClient&) = delete;
  TdxClient& operator=(const TdxClient&) = delete;

  const std::string& address() const { return address_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  bool connected() const { return fd_ >= 0; }
  bool ready() const { return ready_; }

  // Opens the connection (connect, read and write time-outs) and runs the
  // three setup exchanges.
  Status connect();
  // Sends one setup packet and reads and discards its reply.
  Status send_setup_cmd(std::span<const std::uint8_t> packet);
  // One request/reply exchange; gives the decompressed reply body.
  Result<std::vector<std::uint8_t>> send_recv(std::span<const std::uint8_t> request);
  // Quotes for the codes, in reply order.
  Result<std::vector<Quote>> get_quotes(const std::vector<SecurityCode>& codes);

  void close();

 private:
  Status write_all(std::span<const std::uint8_t> data);
  Status read_exact(std::uint8_t* out, std::size_t n);
  Result<std::size_t> read_up_to(std::uint8_t* out, std::size_t n);

  std::string address_;
  std::chrono::milliseconds timeout_;
  int fd_ = -1;
  bool ready_ = false;
};

}  // namespace tdx_client
