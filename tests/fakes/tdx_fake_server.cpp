/*
 * Encodes quote records into framed replies and serves them over loopback TCP. One thread accepts
 * connections and starts a worker for each, which reads a request, logs it and sends a fixed setup
 * reply, the quote frame or the misbehaviour its mode selects. The mutex guards the records, raw
 * reply, request log, client descriptors and worker list; mode and compression are atomics, so a
 * test can switch them while workers run. Stopping wakes blocked threads first and joins them
 * afterwards.
 */
#include "fakes/tdx_fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <cstring>
#include <stdexcept>

namespace tavelund::fakes {
namespace {

void append_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// One recv may return less than asked for, so this loops until n bytes are in. An end of stream
// part way through counts as failure.
bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t n) {
  std::size_t sent = 0;
  while (sent < n) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error; SIGPIPE would by default end
    // the process.
    const ssize_t w = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    sent += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

// The first byte holds six value bits, the sign in 0x40 and a continuation flag in 0x80; later
// bytes hold seven bits each, lowest first. For -100 the low six bits are 0x24, sign and flag make
// it 0xE4, and the remaining 1 follows as 0x01. Zero is the single byte 0x00.
std::vector<std::uint8_t> tdx_encode_varint(std::int64_t value) {
  std::vector<std::uint8_t> out;
  const bool negative = value < 0;
  std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
  std::uint8_t first = static_cast<std::uint8_t>(magnitude & 0x3F);
  if (negative) first |= 0x40;
  magnitude >>= 6;
  if (magnitude != 0) first |= 0x80;
  out.push_back(first);
  while (magnitude != 0) {
    std::uint8_t byte = static_cast<std::uint8_t>(magnitude & 0x7F);
    magnitude >>= 7;
    if (magnitude != 0) byte |= 0x80;
    out.push_back(byte);
  }
  return out;
}

std::vector<std::uint8_t> tdx_encode_quotes_body(const std::vector<TdxFakeRecord>& records) {
  std::vector<std::uint8_t> out = {0xb1, 0xcb};
  append_u16(out, static_cast<std::uint16_t>(records.size()));
  for (const auto& r : records) {
    out.push_back(r.market);
    std::uint8_t code[6] = {0, 0, 0, 0, 0, 0};
    // The code takes exactly six bytes: a shorter one is padded with zeros, a longer one cut.
    std::memcpy(code, r.code.data(), std::min<std::size_t>(r.code.size(), 6));
    out.insert(out.end(), code, code + 6);
    append_u16(out, 0x0101);
    // The order is the wire layout, and varints differ in length, so one value moved or dropped
    // shifts all that follows. A price of 168800 with last_close -500 means a last close of
    // 168300.
    for (std::int64_t v : {r.price, r.last_close, r.open, r.high, r.low, r.server_time, r.reserved1,
                           r.volume, r.current_volume}) {
      append(out, tdx_encode_varint(v));
    }
    // The amount is not a varint but the float's own 32 bits, low byte first: 1.0 goes out as 00
    // 00 80 3F.
    const auto raw = std::bit_cast<std::uint32_t>(r.amount);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
    for (std::int64_t v : {r.sell_volume, r.buy_volume, r.reserved2, r.reserved3}) {
      append(out, tdx_encode_varint(v));
    }
    for (int level = 0; level < 5; ++level) {
      append(out, tdx_encode_varint(r.bid_diff[level]));
      append(out, tdx_encode_varint(r.ask_diff[level]));
      append(out, tdx_encode_varint(r.bid_volume[level]));
      append(out, tdx_encode_varint(r.ask_volume[level]));
    }
    append_u16(out, r.tail_field);
    for (std::int64_t v : r.tail_varints) append(out, tdx_encode_varint(v));
    out.insert(out.end(), r.tail_bytes, r.tail_bytes + 4);
  }
  return out;
}

std::vector<std::uint8_t> tdx_encode_frame(const std::vector<std::uint8_t>& body, bool compress) {
  std::vector<std::uint8_t> wire = body;
  if (compress) {
    // compressBound gives the worst-case size for the buffer; compress then stores the real length
    // in size, and the vector is cut to it.
    uLongf size = compressBound(static_cast<uLong>(body.size()));
    wire.resize(size);
    if (::compress(wire.data(), &size, body.data(), static_cast<uLong>(body.size())) != Z_OK) {
      throw std::runtime_error("zlib compress failed");
    }
    wire.resize(size);
  }
  std::vector<std::uint8_t> out = {0xb1, 0xcb, 0x74, 0x00, 0x0c, 0x01, 0x20, 0x63,
                                   0x00, 0x3e, 0x05, 0x00};
  // Twelve fixed bytes and these two sizes make the 16-byte header. The size on the wire comes
  // first, then the plain size; without compression they are equal.
  append_u16(out, static_cast<std::uint16_t>(wire.size()));
  append_u16(out, static_cast<std::uint16_t>(body.size()));
  append(out, wire);
  return out;
}

TdxFakeServer::TdxFakeServer(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("tdx fake: socket failed");
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("tdx fake: bind/listen failed");
  }
  socklen_t len = sizeof(addr);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TdxFakeServer::~TdxFakeServer() { stop(); }

void TdxFakeServer::set_records(std::vector<TdxFakeRecord> records) {
  std::lock_guard lock(mu_);
  records_ = std::move(records);
  // serve() prefers a raw reply, so an old one would hide the new records. To use both setters,
  // call set_raw_reply last.
  raw_reply_.clear();
}

void TdxFakeServer::set_raw_reply(std::vector<std::uint8_t> frame) {
  std::lock_guard lock(mu_);
  raw_reply_ = std::move(frame);
}

std::vector<std::vector<std::uint8_t>> TdxFakeServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::vector<std::uint8_t>> TdxFakeServer::quote_requests() const {
  std::lock_guard lock(mu_);
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& r : requests_) {
    if (r.size() >= 12 && r[10] == 0x3e && r[11] == 0x05) out.push_back(r);
  }
  return out;
}

void TdxFakeServer::stop() {
  // The first caller does the work; a later call, such as the destructor's after an explicit stop,
  // returns at once.
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  {
    std::lock_guard lock(mu_);
    // Shutdown wakes a worker blocked on the socket but leaves the descriptor open, since the
    // worker closes it itself.
    for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Taking the mutex after setting stopping_ means a waiter has either seen the flag or is already
  // asleep, so this wake-up cannot be missed.
  stopped_cv_.notify_all();
  // Once the acceptor has ended no worker can be added, so the list taken below is complete.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  // The mutex must be free here: workers lock it on their way out, and joining while holding it
  // would deadlock.
  for (auto& t : workers) t.join();
}

void TdxFakeServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mu_);
    // Checked again under the lock: stop() may already have gone through client_fds_, and a socket
    // added after that would never be shut down, leaving the join stuck.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    client_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TdxFakeServer::wait_until_stopped() {
  std::unique_lock lock(mu_);
  stopped_cv_.wait(lock, [this] { return stopping_.load(); });
}

void TdxFakeServer::serve(int fd) {
  // Read once per connection, so a new mode applies from the next connection on, whereas
  // compression and records are read for each quote request.
  const Mode mode = mode_;
  while (!stopping_) {
    std::uint8_t head[10];
    if (!read_exact(fd, head, sizeof(head))) break;
    // Bytes 6 and 7 give the length of the rest, low byte first: 0c 00 means 12 more bytes, 22 in
    // all.
    const std::size_t rest = static_cast<std::size_t>(head[6] | (head[7] << 8));
    std::vector<std::uint8_t> request(head, head + sizeof(head));
    request.resize(sizeof(head) + rest);
    if (rest > 0 && !read_exact(fd, request.data() + sizeof(head), rest)) break;

    const bool is_quotes = request.size() >= 12 && request[10] == 0x3e && request[11] == 0x05;
    {
      std::lock_guard lock(mu_);
      // Logged before the reply goes out, so a client that has its answer finds the request in
      // requests().
      requests_.push_back(request);
    }
    if (!is_quotes) {
      if (mode == Mode::StallOnSetup) {
        wait_until_stopped();
        break;
      }
      const std::vector<std::uint8_t> body = {0x00, 0x01, 0x02};
      const auto frame = tdx_encode_frame(body, false);
      if (!write_all(fd, frame.data(), frame.size())) break;
      continue;
    }

    std::vector<std::uint8_t> frame;
    {
      std::lock_guard lock(mu_);
      // The frame is built under the lock because the records may be replaced meanwhile, and sent
      // after it is released so that a slow client blocks nobody else.
      frame = raw_reply_.empty() ? tdx_encode_frame(tdx_encode_quotes_body(records_), compress_)
                                 : raw_reply_;
    }
    if (mode == Mode::StallOnQuotes) {
      wait_until_stopped();
      break;
    }
    if (mode == Mode::ResetOnQuotes) {
      // SO_LINGER with a zero time makes close() send RST.
      linger lg{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
      break;
    }
    if (mode == Mode::TruncateQuotes) {
      // The header goes out whole and still states the full size. Of a 116-byte frame, 16 + 50 =
      // 66 bytes are sent before the close.
      const std::size_t half = 16 + (frame.size() - 16) / 2;
      write_all(fd, frame.data(), half);
      break;
    }
    if (mode == Mode::GarbageQuotes) {
      // The stated sizes, 40 and 400, differ as they would for compressed data, but bytes of 0x5a
      // do not form a zlib header, so inflating them fails.
      std::vector<std::uint8_t> junk(40, 0x5a);
      std::vector<std::uint8_t> bad = {0xb1, 0xcb, 0x74, 0x00, 0x0c, 0x01, 0x20, 0x63,
                                       0x00, 0x3e, 0x05, 0x00};
      append_u16(bad, static_cast<std::uint16_t>(junk.size()));
      append_u16(bad, 400);
      append(bad, junk);
      write_all(fd, bad.data(), bad.size());
      continue;
    }
    if (!write_all(fd, frame.data(), frame.size())) break;
  }
  {
    std::lock_guard lock(mu_);
    // Removed before the close, so stop() cannot shut down a descriptor number that has since been
    // given to another socket.
    std::erase(client_fds_, fd);
  }
  ::close(fd);
}

}  // namespace tavelund::fakes
