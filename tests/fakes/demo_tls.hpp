#pragma once
// A self-signed certificate for 127.0.0.1 and localhost, made when a demo
// fake starts, so the demo's https hosts need no key kept in the tree.

#include <filesystem>

#include "fakes/http_fake.hpp"

namespace tavelund::fakes {

// Writes a fresh key and its certificate (PEM, valid for 30 days) into `dir`
// as loopback.key and loopback.crt. The certificate is its own authority:
// it is the value for the "tls.ca_file" setting. Throws std::runtime_error.
TlsFiles make_loopback_certificate(const std::filesystem::path& dir);

}  // namespace tavelund::fakes
