/*
 * Listens on a loopback port picked by the kernel and runs one thread that takes connections one
 * after another, reads a request head, sends the stored bytes and closes. The socket is already
 * listening when the constructor returns, so a client may connect at once. Destruction raises a
 * flag that the thread checks between connections.
 */
#include "fakes/raw_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tavelund::fakes {

RawHttpServer::RawHttpServer(std::string reply) : reply_(std::move(reply)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("raw server: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listener_);
    throw std::runtime_error("raw server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
  stopping_ = true;
  // Joining before the close keeps the thread from polling a descriptor that is already closed.
  thread_.join();
  close(listener_);
}

std::string RawHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawHttpServer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms limit bounds how long an idle thread takes to notice stopping_.
    if (poll(&p, 1, 50) <= 0) continue;
    const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Read the request head (it is not looked at), then answer.
    std::string head;
    char buffer[4096];
    // Two silent seconds, an early close or 64 KiB without a blank line also end the reading, and
    // the reply is still sent.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 2000) <= 0) break;
      const ssize_t n = recv(c, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    ++requests_;
    std::size_t sent = 0;
    while (sent < reply_.size()) {
      const ssize_t n = send(c, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    shutdown(c, SHUT_WR);
    close(c);
  }
}

}  // namespace tavelund::fakes
