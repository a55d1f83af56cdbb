#pragma once
// One HTTP exchange with the account service over a libcurl handle made for
// it alone: any method, the reply read whatever its status, no redirects
// followed, certificates always checked, a limit over the whole exchange and
// a cap on the body held.

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace auth {

struct TransferRequest {
  std::string method;  // "GET", "POST", "PUT"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  bool has_body = false;
  std::string body;
  std::string user_agent;
  std::string ca_file;
  bool allow_plain_http = false;  // loopback hosts only
  std::chrono::milliseconds timeout{15000};
  std::size_t body_cap = 0;
};

enum class TransferOutcome {
  Ok,     // a reply with its whole body
  Build,  // the client could not be made
  Send,   // failed before the reply head had arrived
  Read,   // failed while reading the body (the cap included)
};

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::Send;
  std::string error;  // the client's one-line description of the failure
  long status = 0;
  std::string content_type;
  std::string body;
};

TransferResult perform_transfer(const TransferRequest& request);

}  // namespace auth
