#pragma once
// A TDX quote server on 127.0.0.1 for tests: answers the three setup packets
// and security-quotes requests with records encoded as a real server lays
// them out, and can stall, reset or cut its replies short.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavelund::fakes {

// One quote record as the fake sends it. Prices are in hundredths; the
// reserved fields are sent too, so a reader that miscounts them lands at a
// wrong offset.
struct TdxFakeRecord {
  std::uint8_t market = 0;
  std::string code;
  std::int64_t price = 0;       // hundredths
  std::int64_t last_close = 0;  // difference from price
  std::int64_t open = 0;
  std::int64_t high = 0;
  std::int64_t low = 0;
  std::int64_t server_time = 14999999;
  std::int64_t reserved1 = -1;
  std::int64_t volume = 0;
  std::int64_t current_volume = 0;
  float amount = 0;
  std::int64_t sell_volume = 0;
  std::int64_t buy_volume = 0;
  std::int64_t reserved2 = 0;
  std::int64_t reserved3 = 0;
  std::int64_t bid_diff[5] = {0, 0, 0, 0, 0};
  std::int64_t ask_diff[5] = {0, 0, 0, 0, 0};
  std::int64_t bid_volume[5] = {0, 0, 0, 0, 0};
  std::int64_t ask_volume[5] = {0, 0, 0, 0, 0};
  std::uint16_t tail_field = 0;
  std::int64_t tail_varints[4] = {0, 0, 0, 0};
  std::uint8_t tail_bytes[4] = {0, 0, 0, 0};
};

// Encodes a signed varint in the protocol's form.
std::vector<std::uint8_t> tdx_encode_varint(std::int64_t value);
// A security-quotes reply body: 2 unread bytes, the count, the records.
std::vector<std::uint8_t> tdx_encode_quotes_body(const std::vector<TdxFakeRecord>& records);
// A reply frame: 16-byte header with zip_size and unzip_size, then the body
// (zlib-compressed when `compress` is set).
std::vector<std::uint8_t> tdx_encode_frame(const std::vector<std::uint8_t>& body, bool compress);

class TdxFakeServer {
 public:
  enum class Mode {
    Normal,
    StallOnSetup,   // accepts, then never answers the first setup packet
    StallOnQuotes,  // answers setup, never answers the quote request
    ResetOnQuotes,  // resets the connection when the quote request arrives
    TruncateQuotes, // sends the quote reply's header and half its body, then closes
    GarbageQuotes,  // answers the quote request with a body that is not zlib
  };

  // On 127.0.0.1:`port` (0: an ephemeral port).
  explicit TdxFakeServer(std::uint16_t port = 0);
  ~TdxFakeServer();
  TdxFakeServer(const TdxFakeServer&) = delete;
  TdxFakeServer& operator=(const TdxFakeServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  void set_mode(Mode mode) { mode_ = mode; }
  void set_compress(bool compress) { compress_ = compress; }
  // Records answered to every quote request (regardless of what it asks for).
  void set_records(std::vector<TdxFakeRecord> records);
  // A raw reply frame sent in place of the encoded records.
  void set_raw_reply(std::vector<std::uint8_t> frame);

  // Every request received (setup packets included), as raw bytes, in order.
  std::vector<std::vector<std::uint8_t>> requests() const;
  // Quote requests received, as raw bytes, in order.
  std::vector<std::vector<std::uint8_t>> quote_requests() const;
  int connections() const { return connections_.load(); }

  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  void wait_until_stopped();

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<Mode> mode_{Mode::Normal};
  std::atomic<bool> compress_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};

  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  std::vector<TdxFakeRecord> records_;
  std::vector<std::uint8_t> raw_reply_;
  std::vector<std::vector<std::uint8_t>> requests_;
  std::vector<int> client_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tavelund::fakes
