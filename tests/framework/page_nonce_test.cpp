// Each response of the private scheme names a nonce of its own in its
// policy, and a page carries the same one; no other file is touched.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "framework/page_nonce.hpp"

namespace {

// Checks that stamping puts one nonce in place of the placeholder, both in the policy and in an
// HTML body, and that drawn nonces have the right form and do not repeat.
constexpr const char* kPlaceholder = "PAGE-NONCE";
const std::string kPolicy = "script-src x://h; style-src x://h 'nonce-PAGE-NONCE'; font-src x://h";

TEST(FrameworkPageNonce, APageAndItsPolicyNameTheSameNonceAndOtherFilesKeepTheirBytes) {
  struct Case {
    const char* content_type;
    std::string body;
    std::string stamped_body;
  };
  const Case cases[] = {
      {"text/html", R"(<meta property="csp-nonce" nonce="PAGE-NONCE"><p>PAGE-NONCE</p>)",
       R"(<meta property="csp-nonce" nonce="n0nce+/="><p>n0nce+/=</p>)"},
      {"text/html; charset=utf-8", "PAGE-NONCEPAGE-NONCE", "n0nce+/=n0nce+/="},
      {"text/javascript", "const x = 'PAGE-NONCE';", "const x = 'PAGE-NONCE';"},
      {"text/css", "a::after{content:'PAGE-NONCE'}", "a::after{content:'PAGE-NONCE'}"},
  };
  // The policy is stamped for all four content types, the body for the two HTML ones alone. A
  // charset after the type does not stop a page from being recognised.
  for (const auto& c : cases) {
    framework::AssetResponse answer{200, c.content_type, c.body, {}};
    std::string policy = kPolicy;
    framework::stamp_page_nonce(answer, policy, kPlaceholder, "n0nce+/=");
    EXPECT_EQ(answer.body, c.stamped_body) << c.content_type;
    EXPECT_EQ(policy, "script-src x://h; style-src x://h 'nonce-n0nce+/='; font-src x://h") << c.content_type;
  }
}

TEST(FrameworkPageNonce, EveryDrawIsFreshBase64OfSixteenBytes) {
  std::set<std::string> drawn;
  for (int i = 0; i < 64; ++i) {
    const std::string nonce = framework::draw_page_nonce();
    // 16 bytes are 128 bits: 22 characters of six bits each, then two padding signs to reach 24.
    EXPECT_TRUE(std::regex_match(nonce, std::regex("[A-Za-z0-9+/]{22}==")));
    drawn.insert(nonce);
  }
  // A set drops duplicates, so a repeated nonce would leave fewer than 64.
  EXPECT_EQ(drawn.size(), 64u);
}

}  // namespace
