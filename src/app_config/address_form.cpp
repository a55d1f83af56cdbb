#include "app_config/address_form.hpp"

#include <arpa/inet.h>

#include <string>

namespace app_config {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s.front())) return false;
  for (const char c : s) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Refusing an empty label also refuses "a..b" and a trailing dot.
bool is_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (const char c : label) {
    if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
  }
  return true;
}

bool all_digits(std::string_view s) {
  for (const char c : s) {
    if (!is_digit(c)) return false;
  }
  return !s.empty();
}

// inet_pton reads a C string: a NUL inside the text would end it early and
// let whatever follows through, so the whole text is checked first.
bool only_of(std::string_view s, std::string_view allowed_punctuation, bool hex) {
  for (const char c : s) {
    if (!(hex ? is_hex(c) : is_digit(c)) && allowed_punctuation.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A DNS host name of letters, digits and hyphens; one whose last label is
// numeric is read as an IPv4 address and must be a whole dotted quad.
bool is_host_name_or_ipv4(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  const auto last_dot = host.rfind('.');
  const std::string_view last = last_dot == std::string_view::npos ? host : host.substr(last_dot + 1);
  if (all_digits(last)) {
    in_addr address{};
    return only_of(host, ".", false) && inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
  }
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    if (!is_label(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// "[...]" around an IPv6 address, without a zone.
bool is_bracketed_ipv6(std::string_view host) {
  // The shortest possible form is "[::]", four characters.
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inner = host.substr(1, host.size() - 2);
  in6_addr address{};
  return only_of(inner, ":.", true) && inet_pton(AF_INET6, std::string(inner).c_str(), &address) == 1;
}

bool is_host(std::string_view host) {
  return !host.empty() && host.front() == '[' ? is_bracketed_ipv6(host) : is_host_name_or_ipv4(host);
}

bool is_port(std::string_view port) {
  // The limit of five digits keeps std::stoi far from overflow.
  if (port.empty() || port.size() > 5 || !all_digits(port)) return false;
  const int value = std::stoi(std::string(port));
  return value >= 1 && value <= 65535;
}

// Path characters of RFC 3986 without the quote, comma and semicolon.
bool is_path(std::string_view path) {
  if (path.empty()) return true;
  if (path.front() != '/') return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '%') {
      // Both hex digits must lie inside the path: "/%41" passes, "/%4" does not. Escapes are
      // checked but left encoded.
      if (i + 2 >= path.size() || !is_hex(path[i + 1]) || !is_hex(path[i + 2])) return false;
      i += 2;
      continue;
    }
    // "?" and "#" are not in the set, so a URL with a query or fragment is refused.
    const bool allowed = is_alpha(c) || is_digit(c) || std::string_view("-._~/!$&()*+=:@").find(c) != std::string_view::npos;
    if (!allowed) return false;
  }
  return true;
}

// Splits "host[:port]" at the port's colon (the one after "]" for IPv6).
bool split_host_port(std::string_view authority, std::string_view& host, std::string_view& port) {
  // Stays npos when there is no port, and substr then takes the whole authority as host.
  std::size_t colon = std::string_view::npos;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      colon = close + 1;
    }
  } else {
    colon = authority.find(':');
  }
  host = authority.substr(0, colon);
  port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
  // A colon with nothing after it fails, since is_port refuses empty text. The two outputs count
  // only when this returns true.
  return colon == std::string_view::npos || is_port(port);
}

}  // namespace

std::optional<UrlParts> parse_plain_url(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || !is_scheme(url.substr(0, sep))) return std::nullopt;
  UrlParts parts;
  parts.scheme = url.substr(0, sep);
  const std::string_view rest = url.substr(sep + 3);
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  parts.path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (!split_host_port(authority, parts.host, parts.port) || !is_host(parts.host) || !is_path(parts.path)) {
    return std::nullopt;
  }
  return parts;
}

bool is_host_port(std::string_view text) {
  std::string_view host, port;
  // The split also succeeds without a port, so the port has to be asked for separately.
  return split_host_port(text, host, port) && !port.empty() && is_host(host);
}

// Expects a lower-case host that has passed is_host: for 127.x.x.x it counts digits and dots but
// not number ranges.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (!is_digit(c)) return false;
  }
  return dots == 3;
}

bool names_loopback_host(std::string_view address) {
  // Held in a local because the parsed parts point into it.
  const std::string canonical = canonical_address(address);
  if (const auto parts = parse_plain_url(canonical)) return is_loopback_host(parts->host);
  std::string_view host, port;
  return is_host_port(canonical) && split_host_port(canonical, host, port) && is_loopback_host(host);
}

std::string canonical_address(std::string_view text) {
  std::string canonical(text);
  const auto lower = [&](std::string_view part) {
    // The parts are views into text, so their distance from its start is the index to change in
    // the copy.
    const auto start = static_cast<std::size_t>(part.data() - text.data());
    for (std::size_t i = start; i < start + part.size(); ++i) {
      if (canonical[i] >= 'A' && canonical[i] <= 'Z') canonical[i] = static_cast<char>(canonical[i] - 'A' + 'a');
    }
  };
  // Port and path stay as they are, since a path may depend on case. Text of neither form comes
  // back unchanged.
  if (const auto parts = parse_plain_url(text)) {
    lower(parts->scheme);
    lower(parts->host);
  } else if (std::string_view host, port; is_host_port(text) && split_host_port(text, host, port)) {
    lower(host);
  }
  return canonical;
}

}  // namespace app_config
