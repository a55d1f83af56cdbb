#pragma once
// The public key every update archive must be signed with. It is a build
// setting (CMake cache variable TAVELUND_RELEASE_PUBKEY), compiled into its
// own translation unit; nothing at run time can replace it.

#include <string_view>

namespace framework::update {

std::string_view release_public_key();

}  // namespace framework::update
