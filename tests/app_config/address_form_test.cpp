// The plain address forms: no control character gets through in any part
// (inet_pton reads a C string and would stop at a NUL), and schemes and
// hosts are taken in any case and used in lower case.

#include "app_config/address_form.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(AddressForm, AControlCharacterInAnyPartIsRefused) {
  // Each form is accepted as it stands; with a control character put in at
  // its marked place ("@") it is refused.
  const struct {
    const char* part;
    std::string url;
  } places[] = {
      {"scheme", "ht@tps://127.0.0.1/api"},
      {"scheme's end", "https@://127.0.0.1/api"},
      {"host name", "https://api.exa@mple.test/api"},
      {"after a host name", "https://api.example.test@/api"},
      {"after an IPv4 host", "https://127.0.0.1@; script-src * 'unsafe-inline'; x.5"},
      {"inside an IPv4 host", "https://127.0@.0.1"},
      {"after an IPv4 host, no path", "https://127.0.0.1@"},
      {"inside an IPv6 host", "https://[::1@; x]/api"},
      {"at an IPv6 host's end", "https://[2001:db8::1@]:443"},
      {"port", "https://127.0.0.1:84@43/api"},
      {"after the port", "https://127.0.0.1:8443@/api"},
      {"path", "https://127.0.0.1/a@pi"},
      {"path's end", "https://127.0.0.1/api@"},
  };
  for (const auto& place : places) {
    std::string clean = place.url;
    clean.erase(clean.find('@'), 1);
    // The forms whose tail is not an address are only there to be cut off.
    const bool clean_is_plain = clean.find(';') == std::string::npos;
    if (clean_is_plain) {
      EXPECT_TRUE(app_config::parse_plain_url(clean)) << clean;
    }
    for (const char control : "\x01\t\n\r\x1b\x1f\x7f"s + '\0') {
      std::string url = place.url;
      url.replace(url.find('@'), 1, 1, control);
      EXPECT_FALSE(app_config::parse_plain_url(url))
          << place.part << " with character " << static_cast<int>(control);
      EXPECT_FALSE(app_config::parse_plain_url(app_config::canonical_address(url))) << place.part;
    }
  }

  const struct {
    const char* part;
    std::string text;
  } pairs[] = {
      {"after an IPv4 host", "127.0.0.1\0x:7709"s},
      {"inside an IPv6 host", "[::1\0x]:7709"s},
      {"host name", "tdx\0.example.test:7709"s},
      {"port", "127.0.0.1:77\0"s "09"},
      {"after the port", "127.0.0.1:7709\0"s},
      {"escape", "127.0.0.1\x1b[2J:7709"s},
  };
  for (const auto& pair : pairs) EXPECT_FALSE(app_config::is_host_port(pair.text)) << pair.part;
}

TEST(AddressForm, SchemesAndHostsAreTakenInAnyCaseAndUsedInLowerCase) {
  const struct {
    const char* written;
    const char* used;
  } cases[] = {
      {"HTTPS://127.0.0.1:8443/api", "https://127.0.0.1:8443/api"},
      {"HtTp://LocalHost:9/Path/To/API", "http://localhost:9/Path/To/API"},
      {"https://API.Example.Test", "https://api.example.test"},
      {"HTTPS://[2001:DB8::A]:443/X", "https://[2001:db8::a]:443/X"},
      {"https://api.example.test/A%2Fb", "https://api.example.test/A%2Fb"},
      {"TDX.Example.Test:7709", "tdx.example.test:7709"},
      {"[::FFFF:7F00:1]:7709", "[::ffff:7f00:1]:7709"},
      // Anything else is left as written, for its refusal to show.
      {"HTTPS://A.invalid; connect-src *", "HTTPS://A.invalid; connect-src *"},
      {"Not A URL", "Not A URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_config::canonical_address(c.written), c.used) << c.written;
    const auto parts = app_config::parse_plain_url(c.written);
    if (parts) {
      EXPECT_FALSE(parts->scheme.empty());
    }
  }
  EXPECT_EQ(app_config::parse_plain_url("HTTPS://127.0.0.1:8443/api")->scheme, "HTTPS");
  EXPECT_FALSE(app_config::parse_plain_url("1HTTPS://127.0.0.1"));
}

}  // namespace
