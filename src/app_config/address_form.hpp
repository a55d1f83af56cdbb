#pragma once
// The written forms of a service address: a plain URL and a host:port pair.
// A setting's value goes into request lines, Referer headers and the pages'
// Content-Security-Policy as it stands, so only these forms are taken, with
// nothing that could end or extend the text around them (no white space,
// quotes, semicolons, commas, queries or fragments).

#include <optional>
#include <string>
#include <string_view>

namespace app_config {

struct UrlParts {
  std::string_view scheme;  // as written (any case); the caller decides which it allows
  std::string_view host;    // a host name, a dotted IPv4 address or a bracketed IPv6 address
  std::string_view port;    // decimal 1-65535, or empty
  std::string_view path;    // empty, or "/" and path characters
};

// scheme://host[:port][/path] and nothing else; nullopt for any other text.
// The parts view `url`.
std::optional<UrlParts> parse_plain_url(std::string_view url);

// host:port with the host as above and a port of 1-65535 ("[::1]:7709").
bool is_host_port(std::string_view text);

// localhost, a dotted IPv4 address of 127.0.0.0/8 or [::1], in the lower
// case canonical_address writes; any other host is taken to lie beyond the
// machine.
bool is_loopback_host(std::string_view host);

// Whether a plain URL or host:port names a loopback host; false for any
// other text.
bool names_loopback_host(std::string_view address);

// A plain URL or host:port with its scheme and host in lower case, the form
// every use takes (both are case-insensitive); any other text as it stands.
std::string canonical_address(std::string_view text);

}  // namespace app_config
