#pragma once
// A loopback server that answers every request with the same raw bytes and
// closes the connection: for replies the HTTP library would not write (a
// reason phrase in another character set, a malformed head).

#include <atomic>
#include <string>
#include <thread>

namespace tavelund::fakes {

class RawHttpServer {
 public:
  explicit RawHttpServer(std::string reply);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  int requests() const { return requests_.load(); }

 private:
  void serve();

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace tavelund::fakes
