// The blocking TDX connection: resolve, connect with a time-out, setup
// exchanges and framed request/reply.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tdx_client/quotes.hpp"

namespace tdx_client {
namespace {

std::string os_error(int err) { return std::strerror(err); }

// An expired SO_RCVTIMEO or SO_SNDTIMEO shows up as EAGAIN or EWOULDBLOCK on a blocking socket,
// hence the time-out message for both.
std::string timeout_aware_error(int err) {
  if (err == EAGAIN || err == EWOULDBLOCK) return "操作超时";
  return os_error(err);
}

// Splits "host:port", "[v6]:port" or a bare host (default port).
std::pair<std::string, std::string> split_address(const std::string& address) {
  // The brackets are removed for the resolver: "[::1]:7709" gives "::1" and "7709". Without a
  // closing bracket the text falls through to the colon rules below.
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    if (close != std::string::npos) {
      std::string host = address.substr(1, close - 1);
      if (close + 1 < address.size() && address[close + 1] == ':') {
        return {host, address.substr(close + 2)};
      }
      return {host, std::to_string(kDefaultPort)};
    }
  }
  // Exactly one colon separates host from port. With two or more, the text is taken as a bare IPv6
  // address and gets the default port.
  const auto colon = address.rfind(':');
  if (colon != std::string::npos && address.find(':') == colon) {
    return {address.substr(0, colon), address.substr(colon + 1)};
  }
  return {address, std::to_string(kDefaultPort)};
}

// 1500 ms becomes 1 s and 500000 µs. A zero result switches the socket time-out off, so reads and
// writes would then wait without limit.
timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

}  // namespace

TdxClient::TdxClient(std::string address, std::chrono::milliseconds timeout)
    : address_(std::move(address)), timeout_(timeout) {}

TdxClient::~TdxClient() { close(); }

// The source is left with fd_ at -1, so the descriptor has one owner and the source's destructor
// closes nothing.
TdxClient::TdxClient(TdxClient&& other) noexcept
    : address_(std::move(other.address_)),
      timeout_(other.timeout_),
      fd_(std::exchange(other.fd_, -1)),
      ready_(std::exchange(other.ready_, false)) {}

TdxClient& TdxClient::operator=(TdxClient&& other) noexcept {
  if (this != &other) {
    // Releases this object's own socket before fd_ is overwritten; otherwise that descriptor would
    // leak.
    close();
    address_ = std::move(other.address_);
    timeout_ = other.timeout_;
    fd_ = std::exchange(other.fd_, -1);
    ready_ = std::exchange(other.ready_, false);
  }
  return *this;
}

void TdxClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ready_ = false;
}

// Works on a local descriptor until the new socket is connected and configured, so a failure up to
// that point leaves an existing connection untouched. Afterwards the socket belongs to fd_. If a
// setup exchange then fails, it stays open with ready_ false: connected() is true, but send_recv
// refuses to run until a later connect() succeeds.
Status TdxClient::connect() {
  const auto [host, port] = split_address(address_);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (gai != 0) return Status::failure(::gai_strerror(gai));
  if (found == nullptr) return Status::failure("无法解析: " + address_);
  // Just the first resolved address is tried. This copy is shallow: ai_addr still points into the
  // list, so the address bytes have to be copied out before freeaddrinfo.
  const addrinfo first = *found;
  sockaddr_storage addr{};
  std::memcpy(&addr, first.ai_addr, first.ai_addrlen);
  const socklen_t addr_len = first.ai_addrlen;
  ::freeaddrinfo(found);

  const int fd = ::socket(first.ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::failure(os_error(errno));
  // Errors before fd_ takes ownership must leave through here, or the descriptor leaks. The
  // message is built before the call, so closing cannot disturb the errno it came from.
  auto fail = [fd](std::string message) {
    ::close(fd);
    return Status::failure(std::move(message));
  };

  // Non-blocking connect bounded by poll, then back to blocking sockets with
  // read and write time-outs.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail(os_error(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), addr_len) != 0) {
    // EINPROGRESS means the connect is still under way; any other error is final. An immediate
    // success skips the wait altogether.
    if (errno != EINPROGRESS) return fail(os_error(errno));
    pollfd pfd{fd, POLLOUT, 0};
    int rc;
    // A signal restarts the wait with the full time-out, so interruptions can stretch the total.
    do {
      rc = ::poll(&pfd, 1, static_cast<int>(timeout_.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return fail("连接超时");
    if (rc < 0) return fail(os_error(errno));
    // poll also wakes for a connection that failed, for example one refused, so the outcome has to
    // be read from SO_ERROR.
    int so_error = 0;
    socklen_t len = sizeof(so_error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return fail(os_error(errno));
    if (so_error != 0) return fail(os_error(so_error));
  }
  // If O_NONBLOCK stayed set, recv would return EAGAIN as soon as no data was waiting, and that
  // would be reported as a time-out.
  if (::fcntl(fd, F_SETFL, flags) < 0) return fail(os_error(errno));
  const timeval tv = to_timeval(timeout_);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
    return fail(os_error(errno));
  }
  // The result is ignored because the exchange works without this option, just with possible
  // delays for small packets.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

  close();
  fd_ = fd;
  ready_ = false;
  // send_setup_cmd tests fd_ and not ready_, which lets it run here before the client counts as
  // ready.
  for (const auto& packet : setup_packets()) {
    Status st = send_setup_cmd(packet);
    if (!st) return st;
  }
  ready_ = true;
  return Unit{};
}

Status TdxClient::write_all(std::span<const std::uint8_t> data) {
  // send may accept part of the data, so the loop resumes at `sent`. The time-out applies to each
  // send call, not to the whole packet.
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL: a peer that reset the connection must not raise SIGPIPE.
    const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::failure(timeout_aware_error(errno));
    }
    if (n == 0) return Status::failure("写入0字节");
    sent += static_cast<std::size_t>(n);
  }
  return Unit{};
}

// Success with fewer than n bytes means the peer closed its side. On an error the bytes already
// received are not reported.
Result<std::size_t> TdxClient::read_up_to(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd_, out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Result<std::size_t>::failure(timeout_aware_error(errno));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Turns an early close into an error, for headers and setup replies that are no use when
// incomplete.
Status TdxClient::read_exact(std::uint8_t* out, std::size_t n) {
  auto got = read_up_to(out, n);
  if (!got) return Status::failure(got.error());
  if (got.value() < n) return Status::failure("连接已关闭");
  return Unit{};
}

Status TdxClient::send_setup_cmd(std::span<const std::uint8_t> packet) {
  if (fd_ < 0) return Status::failure("未连接");
  if (Status st = write_all(packet); !st) return st;
  std::array<std::uint8_t, 16> header{};
  if (Status st = read_exact(header.data(), header.size()); !st) return st;
  const FrameHeader h = parse_frame_header(header);
  // The body has to be drained, or its bytes would be taken for the next reply's header. An empty
  // body is accepted here, while send_recv treats it as an error.
  if (h.zip_size != 0) {
    std::vector<std::uint8_t> discard(h.zip_size);
    if (Status st = read_exact(discard.data(), discard.size()); !st) return st;
  }
  return Unit{};
}

Result<std::vector<std::uint8_t>> TdxClient::send_recv(std::span<const std::uint8_t> request) {
  using R = Result<std::vector<std::uint8_t>>;
  if (!ready_) return R::failure("请先 connect()");
  if (fd_ < 0) return R::failure("未连接");
  if (Status st = write_all(request); !st) return R::failure(st.error());
  std::array<std::uint8_t, 16> header{};
  if (Status st = read_exact(header.data(), header.size()); !st) return R::failure(st.error());
  const FrameHeader h = parse_frame_header(header);
  if (h.zip_size == 0) return R::failure("无效大小: " + std::to_string(h.zip_size));
  std::vector<std::uint8_t> body(h.zip_size);
  // A body cut short by the peer is passed on at the length received: a compressed one then fails
  // to inflate, a plain one is parsed as far as it goes.
  auto got = read_up_to(body.data(), body.size());
  if (!got) return R::failure(got.error());
  body.resize(got.value());
  return decode_frame_body(h, std::move(body));
}

Result<std::vector<Quote>> TdxClient::get_quotes(const std::vector<SecurityCode>& codes) {
  using R = Result<std::vector<Quote>>;
  // Succeeds without touching the network, even on a client that is not connected.
  if (codes.empty()) return std::vector<Quote>{};
  // A larger batch would wrap the 16-bit length field and send a corrupt
  // request.
  if (codes.size() > kMaxCodesPerRequest) {
    // The limit is 9360 codes, giving a length of 7 * 9360 + 12 = 65532. One more would give
    // 65539, which wraps to 3.
    return R::failure("单次请求代码过多: " + std::to_string(codes.size()));
  }
  auto body = send_recv(build_quotes_request(codes));
  if (!body) return R::failure(body.error());
  return parse_quotes_body(body.value());
}

}  // namespace tdx_client
