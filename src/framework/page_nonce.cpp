#include "framework/page_nonce.hpp"

#include <sodium.h>

#include "framework/update/minisign.hpp"

namespace framework {
namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  if (placeholder.empty()) return;
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

bool is_page(const AssetResponse& answer) { return answer.content_type.rfind("text/html", 0) == 0; }

}  // namespace

std::string draw_page_nonce() {
  // Without the library there is no nonce, and the policy's empty one lets
  // nothing in. Once it is set up, randombytes_buf never hands out a
  // guessable value: it aborts first.
  if (sodium_init() < 0) return {};
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  return update::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

void stamp_page_nonce(AssetResponse& answer, std::string& policy, std::string_view placeholder,
                      std::string_view nonce) {
  replace_all(policy, placeholder, nonce);
  if (is_page(answer)) replace_all(answer.body, placeholder, nonce);
}

}  // namespace framework
