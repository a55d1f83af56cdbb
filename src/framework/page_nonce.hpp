#pragma once
// A nonce drawn afresh for every response of the private scheme: the policy
// names it and a page (HTML) carries it, so only what the page marks with it
// is let in. It stands in both for the context's placeholder text.

#include <string>
#include <string_view>

#include "framework/context.hpp"

namespace framework {

// 16 bytes of the system's random source as base64 text (empty only when
// the random source cannot be set up).
std::string draw_page_nonce();

// Puts `nonce` in place of every `placeholder` in `policy` and, when the
// answer is a page, in its text; files of any other kind keep their bytes.
void stamp_page_nonce(AssetResponse& answer, std::string& policy, std::string_view placeholder,
                      std::string_view nonce);

}  // namespace framework
