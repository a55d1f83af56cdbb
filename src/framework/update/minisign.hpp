#pragma once
// Signatures in minisign's format: Ed25519 over the BLAKE2b-512 of the file
// ("ED", the tool's default) or over the file itself ("Ed", the legacy form),
// plus a global signature binding the trusted comment to the file signature.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace framework::update {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Reads a public key given as the key file's two lines, as their base64
// text, or as the bare base64 key line. Empty when it is none of these.
std::optional<MinisignPublicKey> parse_public_key(std::string_view text);

// Reads a signature given as the .minisig file's four lines or as their
// base64 text. Empty when malformed.
std::optional<MinisignSignature> parse_signature(std::string_view text);

// Checks `data` against `signature_text` with `public_key_text`: succeeds when
// it verifies, else fails with why not (every text mentions "signature").
base::Result<void> verify_signature(std::string_view data, std::string_view signature_text,
                                    std::string_view public_key_text);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace framework::update
